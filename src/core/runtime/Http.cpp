#include "core/runtime/Http.h"

// The function-like checking macros the library's header defines for its option calls would
// rename the definitions below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <type_traits>

// The HTTP client library is loaded when the app first makes a request, not with the program. A
// launch in cloud mode makes none for a minute (the update check), and linked with the program the
// library would bring its chain of TLS, compression, directory and authentication libraries into
// every start: milliseconds before main and megabytes of memory for nothing. These are the few
// entry points the app uses. The first call, from whichever thread, loads the library and runs its
// global set-up exactly once; every call then goes on to the library's own function. Without the
// library a handle cannot be made, and every other call fails as the library fails a call it
// cannot serve.

namespace {

struct Library {
    CURLcode (*globalInit)(long) = nullptr;
    CURL* (*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    char const* (*easyStrerror)(CURLcode) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, char const*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
    bool ready = false;
};

Library load()
{
    Library library;
    // Kept loaded for the rest of the process: handles and lists may be in use anywhere.
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return library;
    auto bind = [handle](auto& entry, char const* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(handle, name));
        return entry != nullptr;
    };
    bool const complete = bind(library.globalInit, "curl_global_init") && bind(library.easyInit, "curl_easy_init")
        && bind(library.easySetopt, "curl_easy_setopt") && bind(library.easyPerform, "curl_easy_perform")
        && bind(library.easyGetinfo, "curl_easy_getinfo") && bind(library.easyCleanup, "curl_easy_cleanup")
        && bind(library.easyStrerror, "curl_easy_strerror") && bind(library.slistAppend, "curl_slist_append")
        && bind(library.slistFreeAll, "curl_slist_free_all");
    library.ready = complete && library.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return library;
}

Library const& library()
{
    static Library const loaded = load();
    return loaded;
}

} // namespace

extern "C" {

CURL* curl_easy_init()
{
    return library().ready ? library().easyInit() : nullptr;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    if (!library().ready)
        return CURLE_FAILED_INIT;
    // The one value after the option is read by the option's type, as the library reads it.
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = library().easySetopt(handle, option, va_arg(arguments, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        result = library().easySetopt(handle, option, va_arg(arguments, curl_off_t));
    else
        result = library().easySetopt(handle, option, va_arg(arguments, void*)); // data, callbacks, blobs
    va_end(arguments);
    return result;
}

CURLcode curl_easy_perform(CURL* handle)
{
    return library().ready ? library().easyPerform(handle) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    if (!library().ready)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    CURLcode result = library().easyGetinfo(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

void curl_easy_cleanup(CURL* handle)
{
    if (library().ready)
        library().easyCleanup(handle);
}

char const* curl_easy_strerror(CURLcode code)
{
    return library().ready ? library().easyStrerror(code) : "The HTTP library (libcurl.so.4) could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, char const* text)
{
    return library().ready ? library().slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    if (library().ready)
        library().slistFreeAll(list);
}

} // extern "C"
