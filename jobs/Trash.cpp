/*
 * Hands the path to GIO's trash call and turns the outcome into a Failure, which is empty on
 * success.
 */
#include "jobs/Trash.h"

#include "base/FileSystem.h"

#include <gio/gio.h>

#include <memory>

namespace zel {

Failure MoveToTrash(const wxString& path)
{
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(
        g_file_new_for_path(ToFsPath(path).c_str()), &g_object_unref);
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error))
        return {};
    if (!error)
        return {Action::Trash, path, Reason::NoTrash};
    // GIO gives its reasons only as text.
    const wxString why = wxString::FromUTF8(error->message);
    // Freeing the error frees its message too, so the text is copied first.
    g_error_free(error);
    return {Action::Trash, path, 0, why};
}

} // namespace zel
