// What one HTTPS request leaves resident in a process, by HTTP stack: libcurl with OpenSSL, as the program's
// client makes it, or libsoup 3 with GLib's TLS backend, the engine's own HTTP library. It makes one GET to
// the address given, trusting the roots given (a PEM file) or the system's, following no redirect, and prints
// one line of figures (KiB resident) for https_stacks.py:
//
//     stack <curl|soup> status <HTTP status or 0> heap <KiB> anonymous <KiB> <library> <KiB> ...
//
// Usage: https_stack_probe curl|soup ADDRESS ROOTS_PEM|--system-roots

#include <curl/curl.h>
#include <libsoup/soup.h>

#include <stdio.h>
#include <string.h>

// The libraries either stack brings, beside those every GTK program maps already.
static const char* const libraries[] = { "libcurl.", "libssl.", "libcrypto.", "libgnutls.", "libnettle.",
    "libhogweed.", "libgmp.", "libp11-kit.", "libtasn1.", "librtmp.", "libssh2.", "libldap", "liblber",
    "libsasl2.", "libnghttp2.", "libpsl.", "libsoup-3", "libgiognutls.", "p11-kit-trust.", "libgio-2", NULL };
enum { library_count = sizeof libraries / sizeof libraries[0] - 1 };

static void print_resident(const char* stack, long status)
{
    FILE* smaps = fopen("/proc/self/smaps", "r");
    if (!smaps)
        return;
    char line[1024];
    char name[512] = "";
    long heap = 0, anonymous = 0, by_library[library_count] = { 0 };
    while (fgets(line, sizeof line, smaps)) {
        unsigned long start, end;
        char permissions[8];
        if (sscanf(line, "%lx-%lx %7s", &start, &end, permissions) == 3) {
            const char* file = strchr(line, '/');
            const char* special = strchr(line, '[');
            snprintf(name, sizeof name, "%s", file ? file : special ? special : "");
            name[strcspn(name, "\n")] = '\0';
            continue;
        }
        long kib;
        if (sscanf(line, "Rss: %ld kB", &kib) != 1)
            continue;
        if (strcmp(name, "[heap]") == 0)
            heap += kib;
        else if (name[0] == '\0')
            anonymous += kib;
        for (int i = 0; i < library_count; ++i) {
            if (strstr(name, libraries[i]))
                by_library[i] += kib;
        }
    }
    fclose(smaps);
    printf("stack %s status %ld heap %ld anonymous %ld", stack, status, heap, anonymous);
    for (int i = 0; i < library_count; ++i)
        printf(" %s %ld", libraries[i], by_library[i]);
    printf("\n");
}

static size_t discard(char* data, size_t size, size_t count, void* unused)
{
    (void)data;
    (void)unused;
    return size * count;
}

static int with_curl(const char* address, const char* roots)
{
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return 1;
    CURL* easy = curl_easy_init();
    if (!easy)
        return 1;
    curl_easy_setopt(easy, CURLOPT_URL, address);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 8000L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 60000L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    if (roots)
        curl_easy_setopt(easy, CURLOPT_CAINFO, roots);
    long status = 0;
    if (curl_easy_perform(easy) == CURLE_OK)
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    print_resident("curl", status);
    curl_easy_cleanup(easy);
    return 0;
}

static int with_soup(const char* address, const char* roots)
{
    GError* error = NULL;
    GTlsDatabase* database = roots ? g_tls_file_database_new(roots, &error) : NULL;
    if (roots && !database) {
        fprintf(stderr, "https_stack_probe: %s\n", error->message);
        return 1;
    }
    // Without a database of its own the session trusts the system's roots.
    SoupSession* session = database
        ? soup_session_new_with_options("tls-database", database, "timeout", 60, NULL)
        : soup_session_new_with_options("timeout", 60, NULL);
    SoupMessage* message = soup_message_new("GET", address);
    if (!message)
        return 1;
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    GBytes* body = soup_session_send_and_read(session, message, NULL, &error);
    print_resident("soup", body ? (long)soup_message_get_status(message) : 0);
    if (body)
        g_bytes_unref(body);
    g_clear_error(&error);
    g_object_unref(message);
    g_object_unref(session);
    if (database)
        g_object_unref(database);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 4 || (strcmp(argv[1], "curl") != 0 && strcmp(argv[1], "soup") != 0)) {
        fputs("usage: https_stack_probe curl|soup ADDRESS ROOTS_PEM|--system-roots\n", stderr);
        return 2;
    }
    const char* roots = strcmp(argv[3], "--system-roots") == 0 ? NULL : argv[3];
    return strcmp(argv[1], "curl") == 0 ? with_curl(argv[2], roots) : with_soup(argv[2], roots);
}
