// Texts the jobs show, in one place so every front end says the same.
// The constants are marked for translation and translated where they are
// shown (wxGetTranslation); the English ones stay what the tests compare with.
#pragma once

#include <wx/string.h>
#include <wx/translation.h>

namespace zel::msg {

inline constexpr char kFileDoesNotExist[] = wxTRANSLATE("File does not exist");
inline constexpr char kFolderDoesNotExist[] = wxTRANSLATE("Folder does not exist");
inline constexpr char kFolderIsEmpty[] = wxTRANSLATE("Folder is empty");
inline constexpr char kFileCantBeEncrypted[] = "File can't be encrypted. Error: ";
inline constexpr char kFolderCantBeEncrypted[] = "Folder can't be encrypted. Error: ";
inline constexpr char kFileEncrypted[] = "File is encrypted successfully";
inline constexpr char kFolderEncrypted[] = "Folder is encrypted successfully";
inline constexpr char kEncryptionCanceled[] = wxTRANSLATE("Encrption canceled");

inline constexpr char kNotEncrypted[] = wxTRANSLATE(" Either file is not encrypted or an invalid file");
inline constexpr char kSelectOnlyFile[] = wxTRANSLATE("Please select only a file for decryption");
inline constexpr char kCantBeDecrypted[] = " can't be decrypted.";
inline constexpr char kErrorPrefix[] = "Error: ";
inline constexpr char kFileDecrypted[] = " File is decrypted successfully";
// Added to a legacy decryption's success where the content cannot tell a wrong password.
inline constexpr char kPasswordNotConfirmed[] = wxTRANSLATE("The password could not be confirmed: this kind of file cannot be checked.");
inline constexpr char kAskUnzip[] = wxTRANSLATE("Decrypted file is a zip file. Do you want to unzip it ?");
inline constexpr char kConfirmCaption[] = wxTRANSLATE("Confirm");
inline constexpr char kFolderDecrypted[] = "Folder is decrypted successfully";

// A cancelled transform; the packing's cancel keeps its own text above.
inline constexpr char kTransformEncryptionCanceled[] = wxTRANSLATE("Encryption canceled.");
inline constexpr char kDecryptionCanceled[] = wxTRANSLATE("Decryption canceled.");
// While a strong file's key is derived (UTF-8: it ends with an ellipsis).
inline constexpr char kCheckingPassword[] = wxTRANSLATE("Checking the password\u2026");

inline constexpr char kChooseToEncrypt[] = wxTRANSLATE("Please choose a file or folder to encrypt.");
inline constexpr char kChooseToDecrypt[] = wxTRANSLATE("Please choose a file to decrypt.");

// Asked before an encryption when the preferences could not tell the format.
inline constexpr char kAskFormat[] = wxTRANSLATE(
    "The setting \"Use Strong Encryption\" could not be read from the preferences file, so the program does "
    "not know which format to use.\n\nEncrypt with strong encryption (age format)? Choose No for the legacy "
    "format, or Cancel to encrypt nothing.");

inline constexpr char kEncryptionTitle[] = wxTRANSLATE("Encryption");
inline constexpr char kDecryptionTitle[] = wxTRANSLATE("Decryption");

// The English success message with a second line naming what was made:
// how is "as" for a file, "into" for a folder. Shown through the whole
// sentences below (FileEncryptedAs and the like), which say the same.
inline wxString WithOutput(const char* success, const char* how, const wxString& outputName)
{
    return wxString(success) + "\n" + how + " \"" + outputName + "\"";
}

// Added to an encryption's success when "Delete Original" kept the file.
inline wxString OriginalKept(const wxString& fileName)
{
    // TRANSLATORS: %s is a file name.
    return wxString::Format(
        _("The original file \"%s\" was not deleted because it was changed or replaced while it was being encrypted."),
        fileName);
}

// Added to the success of an extraction: the decrypted archive it came from stays.
inline wxString ArchiveKept(const wxString& archiveName)
{
    // TRANSLATORS: %s is the name of a zip archive.
    return wxString::Format(_("The decrypted archive \"%s\" was kept beside it."), archiveName);
}

// The whole sentences said with a name; each is one entry in the catalogue.
inline wxString FileCantBeEncrypted(const wxString& why)
{
    // TRANSLATORS: %s is the reason, one or more whole sentences.
    return wxString::Format(_("File can't be encrypted. Error: %s"), why);
}

inline wxString FolderCantBeEncrypted(const wxString& why)
{
    // TRANSLATORS: %s is the reason, one or more whole sentences.
    return wxString::Format(_("Folder can't be encrypted. Error: %s"), why);
}

// "'name' can't be decrypted.Error: why": the English text has no space after the period.
inline wxString CantBeDecrypted(const wxString& quotedName, const wxString& why)
{
    // TRANSLATORS: %1$s is a quoted file name, %2$s the reason. The English text has no space after the period.
    return wxString::Format(_("%1$s can't be decrypted.Error: %2$s"), quotedName, why);
}

inline wxString FileEncryptedAs(const wxString& outputName)
{
    // TRANSLATORS: %s is the name of the encrypted file that was made.
    return wxString::Format(_("File is encrypted successfully\nas \"%s\""), outputName);
}

inline wxString FolderEncryptedAs(const wxString& outputName)
{
    // TRANSLATORS: %s is the name of the encrypted archive that was made.
    return wxString::Format(_("Folder is encrypted successfully\nas \"%s\""), outputName);
}

inline wxString FileDecryptedAs(const wxString& outputName)
{
    // TRANSLATORS: %s is the name of the decrypted file. The English text starts with a space.
    return wxString::Format(_(" File is decrypted successfully\nas \"%s\""), outputName);
}

inline wxString FolderDecryptedInto(const wxString& folderName)
{
    // TRANSLATORS: %s is the name of the folder the archive was extracted into.
    return wxString::Format(_("Folder is decrypted successfully\ninto \"%s\""), folderName);
}

} // namespace zel::msg
