// quorbe-tree's command line: the options, their values and the usage that ends a run.
#include <algorithm>
#include <cstring>

#include "dos/text_stream.h"
#include "tree/tree_run.h"

namespace {

constexpr char USAGE[] = "usage:  quorbe-tree [--check] [-l] [-z] [--quiet] [-j N] [--also .EXT[,.EXT...]] "
                         "[--exclude PATTERN] [--no-git] PATH... | --stdin NAME";

constexpr const char* HELP[] = {
    "Converts every text file under each PATH as quorbe does: tabs to 8-column stops,",
    "no blanks at line ends, CR LF line ends. In a git work tree only the files git",
    "knows are taken, and those git marks -text are skipped. A clean file is left alone.",
    "",
    "  --check            write nothing; name each file that would change, and why",
    "  -l, --list         name only the files converted or that would change",
    "  -z                 end each record with NUL, names as they are (for xargs -0)",
    "  --quiet            no line for a file passed over",
    "  -j N, --jobs N     at most N conversions at once, 1 to 64 (default: processors)",
    "  --also .EXT,...    take these extensions as text too; . for names without one",
    "  --exclude PATTERN  pass over what matches (a name, or a path with /; * ? **/)",
    "  --no-git           walk the folders as they are, asking git nothing",
    "  --stdin NAME       convert standard input to standard output, judged as NAME",
    "  --version          print the version",
    "",
    "Each file gets one line: converted:, would change: P (what), skipped: P (why),",
    "not converted: or not checked: P: quorbe's message; then a summary.",
    "Status: 0 all done or clean, 1 a file not done or (--check) that would change,",
    "2 bad usage, a path that names nothing, or a repository git cannot read (said on",
    "standard error, nothing touched). See the manual, quorbe-tree(1).",
};

// Writes the lines of the companion's own, each ended as the host ends lines.
void write_lines(tree_run& run, const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        report_line(run, line);
}

// Ends a run whose arguments cannot be used, saying why on standard error, where no reader of the
// report takes it for a record.
[[noreturn]] void usage_exit(const std::string& why = "") {
    tree_run run;
    if (!why.empty())
        report_error(run, why);
    report_error(run, USAGE);
    exit_program(STATUS_USAGE);
}

// Takes the number of --jobs; 0 when it is not one from 1 to HOST_JOBS_LIMIT.
size_t jobs_of(const char* text) {
    constexpr size_t DECIMAL_BASE = 10;
    size_t jobs = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || jobs > HOST_JOBS_LIMIT)
            return 0;
        jobs = jobs * DECIMAL_BASE + static_cast<size_t>(*c - '0');
    }
    return jobs <= HOST_JOBS_LIMIT ? jobs : 0;
}

// Gives a value of an option as the report shows names.
std::string shown_value(const char* value) {
    tree_run run;
    return shown(run, value);
}

// Takes the extensions of --also, each from its dot and as the screening cuts and cases it.
void take_extensions(tree_options& options, const char* list) {
    std::string items = list;
    for (size_t start = 0; start <= items.size();) {
        size_t comma = items.find(',', start);
        std::string item = items.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // "." alone stands for the files with no extension and the names that end in a dot.
        if (item.empty() || item[0] != '.' || item.find_first_of(".", 1) != std::string::npos ||
            item.find_first_of("/\\") != std::string::npos)
            usage_exit("quorbe-tree: --also takes extensions such as .md,.py, not " + shown_value(item.c_str()));
        extension_text extension;
        upper_extension(("x" + item).c_str(), extension);
        options.also.push_back(extension);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

// Gives the value of the option name when argument is it, as --name=VALUE or as --name and the
// next argument (empty when there is none, and *i then moves past it); null for another argument.
const char* option_value(const char* name, char** arguments, size_t count, size_t* i) {
    const char* argument = arguments[*i];
    size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0)
        return nullptr;
    if (argument[length] == '=')
        return argument + length + 1;
    if (argument[length] != '\0')
        return nullptr;
    return *i + 1 < count ? arguments[++*i] : "";
}

}  // namespace

namespace {

// Gives a pattern of --exclude as the walk compares it: on a host whose separator is a backslash
// that is a separator too, and where case does not count it is folded as the host folds names.
std::string host_pattern(const char* value) {
    std::string pattern = value;
    if (HOST_SEPARATOR == '\\')
        std::replace(pattern.begin(), pattern.end(), '\\', '/');
    char folded[HOST_PATH_SIZE];
    if (HOST_NAMES_IGNORE_CASE && host_fold_name(pattern.c_str(), folded, sizeof folded))
        pattern = folded;
    return pattern;
}

}  // namespace

void read_options(tree_options& options, char** arguments, size_t count) {
    bool options_end = false;
    for (size_t i = 0; i < count; ++i) {
        const char* argument = arguments[i];
        const char* value = nullptr;
        if (options_end || argument[0] != '-' || argument[1] == '\0') {
            options.paths.push_back(argument);
        } else if (std::strcmp(argument, "--") == 0) {
            options_end = true;
        } else if (std::strcmp(argument, "--check") == 0) {
            options.check = true;
        } else if (std::strcmp(argument, "-z") == 0) {
            options.nul_records = true;
        } else if (std::strcmp(argument, "--quiet") == 0) {
            options.quiet = true;
        } else if (std::strcmp(argument, "-l") == 0 || std::strcmp(argument, "--list") == 0) {
            options.list = true;
        } else if (std::strcmp(argument, "--no-git") == 0) {
            options.no_git = true;
        } else if (std::strcmp(argument, "--version") == 0) {
            tree_run run;
            write_lines(run, {"quorbe-tree " QUORBE_VERSION});
            exit_program(STATUS_DONE);
        } else if (std::strcmp(argument, "--help") == 0) {
            tree_run run;
            write_lines(run, {USAGE});
            write_lines(run, std::vector<std::string>(std::begin(HELP), std::end(HELP)));
            exit_program(STATUS_DONE);
        } else if ((value = option_value("--jobs", arguments, count, &i)) != nullptr ||
                   (value = option_value("-j", arguments, count, &i)) != nullptr) {
            options.jobs = jobs_of(value);
            if (options.jobs == 0)
                usage_exit("quorbe-tree: --jobs takes a number from 1 to 64, not " + shown_value(value));
        } else if ((value = option_value("--also", arguments, count, &i)) != nullptr) {
            take_extensions(options, value);
        } else if ((value = option_value("--stdin", arguments, count, &i)) != nullptr) {
            if (*value == '\0')
                usage_exit("quorbe-tree: --stdin takes the name of the text on standard input");
            options.from_stdin = true;
            options.stdin_name = value;
        } else if ((value = option_value("--exclude", arguments, count, &i)) != nullptr) {
            if (*value == '\0')
                usage_exit("quorbe-tree: --exclude takes a pattern");
            options.exclude.push_back(host_pattern(value));
        } else {
            usage_exit("quorbe-tree: no option " + shown_value(argument));
        }
    }
    if (options.from_stdin && !options.paths.empty())
        usage_exit("quorbe-tree: --stdin takes the text on standard input, and no path");
    if (options.paths.empty() && !options.from_stdin)
        usage_exit();
}
