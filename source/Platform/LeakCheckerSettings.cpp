// Leak-checker settings of the program, read by the checker from the executable itself when the
// program is built with AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
// GTK, GLib and WebKit keep caches and type data for the life of the process and never free them;
// the leak checker reports only what the program itself leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
           "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libfontconfig.so\n"
           "leak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\nleak:libgdk_pixbuf-2.0.so\nleak:libatk\n"
           "leak:libX11.so\nleak:libepoxy.so\nleak:libsoup-3.0.so\nleak:libdbus-1.so\n";
}

// The window system is a module loaded at run time, whose libraries keep thread-local data in
// blocks the loader allocates on demand; the checker's tracking of those blocks crashes its
// final check on this C library (glibc 2.36), so it is left off.
extern "C" const char* __lsan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
