// Host primitives for POSIX systems: a second thread that reads a file ahead, a bufferful at a
// time, into a ring of buffers.
#include <csignal>
#include <cstdlib>

#include <pthread.h>

#include "dos/host.h"

namespace {

// The reader sleeps until this many places are free for it, and a taker that found none read
// sleeps until this many are read, so that each side wakes the other once for many bufferfuls.
constexpr size_t READER_WAKE_AT = HOST_READER_DEPTH / 2;

}  // namespace

// The ring: the buffers, what each read gave, the oldest bufferful read and not yet taken, how
// many are read and not taken, and the thread that reads.
struct host_reader {
    host_file file;
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t room;   // enough places are free, or the reader must stop
    pthread_cond_t ready;  // enough bufferfuls are read, or the reads have ended
    unsigned char* buffers[HOST_READER_DEPTH + 1];
    long lengths[HOST_READER_DEPTH + 1];
    size_t size;
    size_t first;  // the place of the oldest bufferful read and not yet taken
    size_t count;  // how many are read and not yet taken
    bool ended;    // the last read gave the file's end or failed: nothing more is read
    bool reader_asleep;
    bool taker_asleep;
    bool stopping;
};

namespace {

constexpr size_t RING = HOST_READER_DEPTH + 1;

// Tells how many places the reader may read into: all but those read and not taken, and the one
// before the first of them, which the taker holds.
size_t free_places(const host_reader* reader) {
    return HOST_READER_DEPTH - reader->count;
}

// Reads bufferfuls in order into the free places until the file ends, a read fails or the reader
// is told to stop. Signals go to the program's own thread.
void* read_in_order(void* argument) {
    auto* reader = static_cast<host_reader*>(argument);
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_mutex_lock(&reader->lock);
    bool running = true;
    while (!reader->stopping && !reader->ended) {
        // Once awake, the reader reads until every place is full, then sleeps until enough are free.
        if (free_places(reader) == 0 || (!running && free_places(reader) < READER_WAKE_AT)) {
            running = false;
            reader->reader_asleep = true;
            pthread_cond_wait(&reader->room, &reader->lock);
            reader->reader_asleep = false;
            continue;
        }
        running = true;
        size_t at = (reader->first + reader->count) % RING;
        unsigned char* buffer = reader->buffers[at];
        pthread_mutex_unlock(&reader->lock);
        long got = host_read(reader->file, buffer, reader->size);
        pthread_mutex_lock(&reader->lock);
        reader->lengths[at] = got;
        ++reader->count;
        reader->ended = got <= 0;
        if (reader->taker_asleep && (reader->count >= READER_WAKE_AT || reader->ended))
            pthread_cond_signal(&reader->ready);
    }
    pthread_mutex_unlock(&reader->lock);
    return nullptr;
}

}  // namespace

host_reader* host_reader_start(host_file file, unsigned char* const* buffers, size_t size) {
    auto* reader = static_cast<host_reader*>(std::calloc(1, sizeof(host_reader)));
    if (reader == nullptr)
        return nullptr;
    reader->file = file;
    reader->size = size;
    for (size_t i = 0; i < RING; ++i)
        reader->buffers[i] = buffers[i];
    // The taker holds the last place as it starts: the reader fills the ring from the first.
    reader->first = 0;
    if (pthread_mutex_init(&reader->lock, nullptr) != 0) {
        std::free(reader);
        return nullptr;
    }
    if (pthread_cond_init(&reader->room, nullptr) != 0 || pthread_cond_init(&reader->ready, nullptr) != 0 ||
        pthread_create(&reader->thread, nullptr, read_in_order, reader) != 0) {
        pthread_mutex_destroy(&reader->lock);
        std::free(reader);
        return nullptr;
    }
    return reader;
}

long host_reader_next(host_reader* reader, unsigned char** bytes) {
    pthread_mutex_lock(&reader->lock);
    while (reader->count == 0 && !reader->ended) {
        if (reader->reader_asleep)
            pthread_cond_signal(&reader->room);
        reader->taker_asleep = true;
        pthread_cond_wait(&reader->ready, &reader->lock);
        reader->taker_asleep = false;
    }
    long got = 0;
    if (reader->count > 0) {
        got = reader->lengths[reader->first];
        *bytes = reader->buffers[reader->first];
        // The place taken before is free again.
        reader->first = (reader->first + 1) % RING;
        --reader->count;
        if (reader->reader_asleep && free_places(reader) >= READER_WAKE_AT)
            pthread_cond_signal(&reader->room);
    }
    pthread_mutex_unlock(&reader->lock);
    return got;
}

void host_reader_stop(host_reader* reader) {
    pthread_mutex_lock(&reader->lock);
    reader->stopping = true;
    if (reader->reader_asleep)
        pthread_cond_signal(&reader->room);
    pthread_mutex_unlock(&reader->lock);
    pthread_join(reader->thread, nullptr);
    pthread_cond_destroy(&reader->ready);
    pthread_cond_destroy(&reader->room);
    pthread_mutex_destroy(&reader->lock);
    std::free(reader);
}
