// Host primitives for POSIX systems: a second thread that writes a file's bufferfuls in order.
#include <csignal>
#include <cstdlib>

#include <pthread.h>

#include "dos/host.h"

namespace {

// The writer sleeps until this many writes wait for it, and a reader that found every place
// taken sleeps until this many are free again, so that each side wakes the other once for many
// bufferfuls, not once for each.
constexpr size_t WAKE_AT = HOST_WRITER_DEPTH / 2;

}  // namespace

// The writes handed over and not yet done, oldest first, and the thread that does them.
struct host_writer {
    host_file file;
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t work;  // enough writes wait, the writes are waited for, or the writer must stop
    pthread_cond_t room;  // enough places are free again, or every write is done
    const unsigned char* bytes[HOST_WRITER_DEPTH];
    size_t sizes[HOST_WRITER_DEPTH];
    size_t first;  // the oldest write not yet done
    size_t count;  // how many are not yet done
    bool running;  // the writer is writing until nothing waits
    bool writer_asleep;
    bool reader_asleep;
    bool draining;  // every write handed over is waited for: the writer takes them all at once
    bool failed;
    bool stopping;
};

namespace {

// Tells whether the writer has reason to wake: enough writes wait, or all are wanted now.
bool writer_has_work(const host_writer* writer) {
    return writer->count >= WAKE_AT || (writer->count > 0 && (writer->draining || writer->stopping));
}

// Does the writes in the order they were handed over, until told to stop; after a failed write
// the rest are passed over. Signals go to the program's own thread.
void* write_in_order(void* argument) {
    auto* writer = static_cast<host_writer*>(argument);
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_mutex_lock(&writer->lock);
    for (;;) {
        // Once awake, the writer writes until nothing waits, then sleeps until enough does.
        while (writer->count == 0 || (!writer_has_work(writer) && !writer->running)) {
            if (writer->stopping && writer->count == 0)
                break;
            writer->running = false;
            writer->writer_asleep = true;
            pthread_cond_wait(&writer->work, &writer->lock);
            writer->writer_asleep = false;
        }
        if (writer->count == 0)
            break;
        writer->running = true;
        const unsigned char* bytes = writer->bytes[writer->first];
        size_t size = writer->sizes[writer->first];
        bool skip = writer->failed;
        pthread_mutex_unlock(&writer->lock);
        bool written = skip || host_write(writer->file, bytes, size);
        pthread_mutex_lock(&writer->lock);
        writer->failed = writer->failed || !written;
        writer->first = (writer->first + 1) % HOST_WRITER_DEPTH;
        --writer->count;
        if (writer->reader_asleep && (writer->count <= HOST_WRITER_DEPTH - WAKE_AT || writer->count == 0))
            pthread_cond_signal(&writer->room);
    }
    pthread_mutex_unlock(&writer->lock);
    return nullptr;
}

// Wakes the writer, which the caller holds the lock of, when it sleeps and has work now.
void wake_writer(host_writer* writer) {
    if (writer->writer_asleep && writer_has_work(writer))
        pthread_cond_signal(&writer->work);
}

// Waits, holding the lock, until the writer has done every write handed over.
void wait_for_every_write(host_writer* writer) {
    writer->draining = true;
    wake_writer(writer);
    while (writer->count > 0) {
        writer->reader_asleep = true;
        pthread_cond_wait(&writer->room, &writer->lock);
        writer->reader_asleep = false;
    }
    writer->draining = false;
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
    if (pthread_cond_init(&writer->work, nullptr) != 0 || pthread_cond_init(&writer->room, nullptr) != 0 ||
        pthread_create(&writer->thread, nullptr, write_in_order, writer) != 0) {
        pthread_mutex_destroy(&writer->lock);
        std::free(writer);
        return nullptr;
    }
    return writer;
}

bool host_writer_queue(host_writer* writer, const unsigned char* bytes, size_t size) {
    pthread_mutex_lock(&writer->lock);
    while (writer->count == HOST_WRITER_DEPTH) {
        wake_writer(writer);
        writer->reader_asleep = true;
        pthread_cond_wait(&writer->room, &writer->lock);
        writer->reader_asleep = false;
    }
    size_t at = (writer->first + writer->count) % HOST_WRITER_DEPTH;
    writer->bytes[at] = bytes;
    writer->sizes[at] = size;
    ++writer->count;
    bool failed = writer->failed;
    wake_writer(writer);
    pthread_mutex_unlock(&writer->lock);
    return !failed;
}

bool host_writer_wait(host_writer* writer) {
    pthread_mutex_lock(&writer->lock);
    wait_for_every_write(writer);
    bool failed = writer->failed;
    pthread_mutex_unlock(&writer->lock);
    return !failed;
}

bool host_writer_stop(host_writer* writer) {
    pthread_mutex_lock(&writer->lock);
    writer->stopping = true;
    if (writer->writer_asleep)
        pthread_cond_signal(&writer->work);
    pthread_mutex_unlock(&writer->lock);
    pthread_join(writer->thread, nullptr);
    bool failed = writer->failed;
    pthread_cond_destroy(&writer->room);
    pthread_cond_destroy(&writer->work);
    pthread_mutex_destroy(&writer->lock);
    std::free(writer);
    return !failed;
}
