// Texts the jobs show, in one place so every front end says the same.
#pragma once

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
inline constexpr char kAskUnzip[] = "Decrypted file is a zip file. Do you want to unzip it ?";
inline constexpr char kConfirmCaption[] = "Confirm";
inline constexpr char kFolderDecrypted[] = "Folder is decrypted successfully";

inline constexpr char kEncryptionTitle[] = "Encryption";
inline constexpr char kDecryptionTitle[] = "Decryption";

} // namespace zel::msg
