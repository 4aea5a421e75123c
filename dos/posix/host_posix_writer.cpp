// Host primitives for POSIX systems: a second thread that writes a file's bufferfuls in order.
#include "dos/host.h"

#include <csignal>
#include <cstdlib>

#include <pthread.h>

// The writes handed over and not yet done, oldest first, and the thread that does them.
struct host_writer {
    host_file file;
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t changed;  // a write was handed over, one was done, or the writer must stop
    const unsigned char* bytes[HOST_WRITER_DEPTH];
    size_t sizes[HOST_WRITER_DEPTH];
    size_t first;  // the oldest write not yet done
    size_t count;  // how many are not yet done
    bool failed;
    bool stopping;
};

namespace {

// Does the writes in the order they were handed over, until told to stop; after a failed write
// the rest are passed over. Signals go to the program's own thread.
void* write_in_order(void* argument) {
    auto* writer = static_cast<host_writer*>(argument);
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_mutex_lock(&writer->lock);
    for (;;) {
        while (writer->count == 0 && !writer->stopping)
            pthread_cond_wait(&writer->changed, &writer->lock);
        if (writer->count == 0)
            break;
        const unsigned char* bytes = writer->bytes[writer->first];
        size_t size = writer->sizes[writer->first];
        bool skip = writer->failed;
        pthread_mutex_unlock(&writer->lock);
        bool written = skip || host_write(writer->file, bytes, size);
        pthread_mutex_lock(&writer->lock);
        writer->failed = writer->failed || !written;
        writer->first = (writer->first + 1) % HOST_WRITER_DEPTH;
        --writer->count;
        pthread_cond_broadcast(&writer->changed);
    }
    pthread_mutex_unlock(&writer->lock);
    return nullptr;
}

}  // namespace

host_writer* host_writer_start(host_file file) {
    auto* writer = static_cast<host_writer*>(std::calloc(1, sizeof(host_writer)));
    if (writer == nullptr)
        return nullptr;
    writer->file = file;
    if (pthread_mutex_init(&writer->lock, nullptr) != 0) {
        std::free(writer);
        return nullptr;
    }
    if (pthread_cond_init(&writer->changed, nullptr) != 0 ||
        pthread_create(&writer->thread, nullptr, write_in_order, writer) != 0) {
        pthread_mutex_destroy(&writer->lock);
        std::free(writer);
        return nullptr;
    }
    return writer;
}

bool host_writer_queue(host_writer* writer, const unsigned char* bytes, size_t size) {
    pthread_mutex_lock(&writer->lock);
    while (writer->count == HOST_WRITER_DEPTH)
        pthread_cond_wait(&writer->changed, &writer->lock);
    size_t at = (writer->first + writer->count) % HOST_WRITER_DEPTH;
    writer->bytes[at] = bytes;
    writer->sizes[at] = size;
    ++writer->count;
    bool failed = writer->failed;
    pthread_cond_broadcast(&writer->changed);
    pthread_mutex_unlock(&writer->lock);
    return !failed;
}

bool host_writer_wait(host_writer* writer) {
    pthread_mutex_lock(&writer->lock);
    while (writer->count > 0)
        pthread_cond_wait(&writer->changed, &writer->lock);
    bool failed = writer->failed;
    pthread_mutex_unlock(&writer->lock);
    return !failed;
}

bool host_writer_stop(host_writer* writer) {
    pthread_mutex_lock(&writer->lock);
    writer->stopping = true;
    pthread_cond_broadcast(&writer->changed);
    pthread_mutex_unlock(&writer->lock);
    pthread_join(writer->thread, nullptr);
    bool failed = writer->failed;
    pthread_cond_destroy(&writer->changed);
    pthread_mutex_destroy(&writer->lock);
    std::free(writer);
    return !failed;
}
