// Texts the jobs show, in one place so every front end says the same.
#pragma once

#include <wx/string.h>

namespace zel::msg {

inline constexpr char kFileDoesNotExist[] = "File does not exist";
inline constexpr char kFolderDoesNotExist[] = "Folder does not exist";
inline constexpr char kFolderIsEmpty[] = "Folder is empty";
inline constexpr char kFileCantBeEncrypted[] = "File can't be encrypted. Error: ";
inline constexpr char kFolderCantBeEncrypted[] = "Folder can't be encrypted. Error: ";
inline constexpr char kFileEncrypted[] = "File is encrypted successfully";
inline constexpr char kFolderEncrypted[] = "Folder is encrypted successfully";
inline constexpr char kEncryptionCanceled[] = "Encrption canceled";

inline constexpr char kNotEncrypted[] = " Either file is not encrypted or an invalid file";
inline constexpr char kSelectOnlyFile[] = "Please select only a file for decryption";
inline constexpr char kCantBeDecrypted[] = " can't be decrypted.";
inline constexpr char kErrorPrefix[] = "Error: ";
inline constexpr char kFileDecrypted[] = " File is decrypted successfully";
// Added to a legacy decryption's success where the content cannot tell a wrong password.
inline constexpr char kPasswordNotConfirmed[] = "The password could not be confirmed: this kind of file cannot be checked.";
inline constexpr char kAskUnzip[] = "Decrypted file is a zip file. Do you want to unzip it ?";
inline constexpr char kConfirmCaption[] = "Confirm";
inline constexpr char kFolderDecrypted[] = "Folder is decrypted successfully";

// A cancelled transform; the packing's cancel keeps its own text above.
inline constexpr char kTransformEncryptionCanceled[] = "Encryption canceled.";
inline constexpr char kDecryptionCanceled[] = "Decryption canceled.";
// While a strong file's key is derived (UTF-8: it ends with an ellipsis).
inline constexpr char kCheckingPassword[] = "Checking the password\u2026";

inline constexpr char kChooseToEncrypt[] = "Please choose a file or folder to encrypt.";
inline constexpr char kChooseToDecrypt[] = "Please choose a file to decrypt.";

// Asked before an encryption when the preferences could not tell the format.
inline constexpr char kAskFormat[] =
    "The setting \"Use Strong Encryption\" could not be read from the preferences file, so the program does "
    "not know which format to use.\n\nEncrypt with strong encryption (age format)? Choose No for the legacy "
    "format, or Cancel to encrypt nothing.";

inline constexpr char kEncryptionTitle[] = "Encryption";
inline constexpr char kDecryptionTitle[] = "Decryption";

// A success message with a second line naming what was made:
// how is "as" for a file, "into" for a folder.
inline wxString WithOutput(const char* success, const char* how, const wxString& outputName)
{
    return wxString(success) + "\n" + how + " \"" + outputName + "\"";
}

// Added to an encryption's success when "Delete Original" kept the file.
inline wxString OriginalKept(const wxString& fileName)
{
    return "The original file \"" + fileName +
           "\" was not deleted because it was changed or replaced while it was being encrypted.";
}

// Added to the success of an extraction: the decrypted archive it came from stays.
inline wxString ArchiveKept(const wxString& archiveName)
{
    return "The decrypted archive \"" + archiveName + "\" was kept beside it.";
}

} // namespace zel::msg
