// Downloads: the window whose web view started one is asked once with the proposed destination, and told once
// when it has ended. A download no program window owns, or whose window has no download callback, is
// cancelled.

#include "backend_state.hpp"

#include <glib/gstdio.h>

#include <string>

namespace moldura::gtk {

namespace {

// Kept on the download object under "moldura-download" and deleted with it. The window is held by
// id, so a window closed meanwhile is simply not found. refused keeps the end of a declined
// download from being reported, and settled lets only the first answer, failure or end reach
// download_settled.
struct DownloadRecord {
    WindowId window = 0;
    std::string url;
    std::string destination;
    bool refused = false;
    bool failed = false;
    bool settled = false;
};

DownloadRecord* record_of(WebKitDownload* download)
{
    return static_cast<DownloadRecord*>(g_object_get_data(G_OBJECT(download), "moldura-download"));
}

std::string downloads_folder()
{
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // With no downloads directory configured, files go to the home folder.
    return folder ? folder : g_get_home_dir();
}

// The suggested name in the downloads folder, numbered when a file of that name is already there.
std::string proposed_destination(const char* suggested)
{
    std::string folder = downloads_folder();
    g_mkdir_with_parents(folder.c_str(), 0700);
    // Only the last path component of the suggested name is kept, so the file lands in the
    // downloads folder; a missing or empty suggestion is named "download".
    GFreed<char> base(g_path_get_basename(suggested && *suggested ? suggested : "download"));
    std::string name = base.get();
    if (name == "." || name == "/" || name == "..")
        name = "download";
    auto dot = name.rfind('.');
    // A name whose only dot is its first character has no extension: ".profile" becomes ".profile
    // (1)". With "report.pdf" already present, the loop tries "report (1).pdf", then "report
    // (2).pdf", and so on.
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int n = 0;; ++n) {
        std::string file = n == 0 ? name : stem + " (" + std::to_string(n) + ")" + extension;
        GFreed<char> path(g_build_filename(folder.c_str(), file.c_str(), nullptr));
        std::string candidate = path.get();
        if (!g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS))
            return candidate;
    }
}

// The first of its answer, its failure and its end settles it for its window.
void settle(BackendState& backend, DownloadRecord& record, bool given_up)
{
    if (record.settled)
        return;
    record.settled = true;
    if (ProgramWindow* window = backend.find(record.window))
        download_settled(*window, given_up);
}

bool ask(BackendState& backend, WindowId id, const DownloadNotice& notice)
{
    ProgramWindow* window = backend.find(id);
    if (!window || !window->callbacks.download || backend.tearing_down)
        return false;
    // Holds the window while its callback runs, should the callback destroy it.
    auto keep = window->shared_from_this();
    return window->callbacks.download(notice);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data)
{
    auto& backend = *static_cast<BackendState*>(data);
    DownloadRecord* record = record_of(download);
    if (!record)
        return FALSE;
    // Reaching this point counts as the window's answer even before the program is asked.
    settle(backend, *record, false);
    record->destination = proposed_destination(suggested);
    DownloadNotice notice { DownloadNotice::Kind::Requested, record->url, record->destination, false };
    // With no window able to answer, the download is marked refused so that on_finished sends no
    // Finished notice. TRUE tells the engine the destination has been dealt with.
    if (!ask(backend, record->window, notice)) {
        record->refused = true;
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, record->destination.c_str());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data)
{
    DownloadRecord* record = record_of(download);
    if (!record)
        return;
    record->failed = true;
    // Cancelled, and not by the backend (its own cancellations are settled first, or made with the handlers
    // gone): the engine gave it up, to navigate to where it was redirected.
    settle(*static_cast<BackendState*>(data), *record,
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED));
}

void on_finished(WebKitDownload* download, gpointer data)
{
    auto& backend = *static_cast<BackendState*>(data);
    DownloadRecord* record = record_of(download);
    if (record)
        settle(backend, *record, false);
    // A refused download gets no Finished notice; success is reported only when no failure came
    // first.
    if (record && !record->refused) {
        DownloadNotice notice { DownloadNotice::Kind::Finished, record->url, record->destination,
            !record->failed };
        ask(backend, record->window, notice);
    }
    // The handlers go and the backend's reference is dropped, so later signals from this object
    // reach nothing here.
    g_signal_handlers_disconnect_by_data(download, &backend);
    backend.downloads.erase(download);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    auto& backend = *static_cast<BackendState*>(data);
    ProgramWindow* window = backend.find(webkit_download_get_web_view(download));
    // Cancelled before any record or handler exists, so none of this file's handlers ever sees it.
    if (!window || window->gone || !window->callbacks.download) {
        webkit_download_cancel(download);
        return;
    }
    const char* url = webkit_uri_request_get_uri(webkit_download_get_request(download));
    auto* record = new DownloadRecord;
    record->window = window->id;
    record->url = url ? url : "";
    g_object_set_data_full(G_OBJECT(download), "moldura-download", record,
        [](gpointer p) { delete static_cast<DownloadRecord*>(p); });
    backend.downloads.emplace(download, add_ref(download));
    // Stays unanswered until settle reaches download_settled; the start also ends a followed
    // link's wait, since the link turned out to be a download.
    ++window->downloads_unanswered;
    link_followed_settled(*window);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &backend);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), &backend);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), &backend);
}

} // namespace

void connect_downloads(BackendState& backend, WebKitWebContext* context)
{
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &backend);
}

void cancel_downloads(BackendState& backend)
{
    // Moved out so the map is already empty while the downloads are cancelled; each held reference
    // keeps its download alive until this function returns.
    auto downloads = std::move(backend.downloads);
    backend.downloads.clear();
    for (auto& [download, held] : downloads) {
        g_signal_handlers_disconnect_by_data(download, &backend);
        webkit_download_cancel(download);
    }
}

} // namespace moldura::gtk
