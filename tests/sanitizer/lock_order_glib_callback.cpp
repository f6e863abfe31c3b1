// Must be reported: our two mutexes taken in one order on the main path and
// in the other inside a handler of a GObject signal, which glib calls. The
// run never deadlocks (one thread), but the order is a cycle a second caller
// could close. A suppression that names glib's signal frames (or gobject)
// hides it.
#include <gio/gio.h>

#include <mutex>

namespace {

std::mutex books;
std::mutex pages;

void onCancelled(GCancellable*, gpointer) {
    std::lock_guard pagesLock(pages);
    std::lock_guard booksLock(books);
}

} // namespace

int main() {
    {
        std::lock_guard booksLock(books);
        std::lock_guard pagesLock(pages);
    }
    GCancellable* cancellable = g_cancellable_new();
    g_signal_connect(cancellable, "cancelled", G_CALLBACK(onCancelled), nullptr);
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    return 0;
}
