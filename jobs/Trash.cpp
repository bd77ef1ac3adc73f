#include "jobs/Trash.h"

#include "engine/FileSystem.h"

#include <gio/gio.h>

#include <memory>

namespace zel {

bool MoveToTrash(const wxString& path, wxString* reason)
{
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(
        g_file_new_for_path(ToFsPath(path).c_str()), &g_object_unref);
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error))
        return true;
    if (reason)
        *reason = error ? wxString::FromUTF8(error->message) : wxString("the trash is not available");
    if (error)
        g_error_free(error);
    return false;
}

} // namespace zel
