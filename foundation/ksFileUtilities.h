#pragma once
// Routines on single files and on groups of files chosen by a name mask.

#include <string>
#include <string_view>

// Matches a file name against a mask of the Windows kind: "*" any run of
// characters, "?" any one character, case ignored; "*.*" matches every name.
bool MatchesMask(std::string_view name, std::string_view mask);

// Every file (not folder) of folder matching the mask becomes writable by its
// owner again, the meaning here of the normal attribute. Returns true.
bool ClearFileAttributes(const std::string& folder, const std::string& mask);

// Copies every file of fromFolder matching the mask to toFolder, replacing a
// file of the same name (ignoring case). Each copy is a safe save: it keeps
// the replaced file's mode (a new copy gets the usual mode of a new file, so
// its owner may write it), and no half-copied file is ever left. True when every copy succeeded (and when
// there was nothing to copy).
bool CopyFilesByMask(const std::string& fromFolder, const std::string& toFolder, const std::string& mask);

// Reads the whole of a regular file into bytes. False, with bytes left
// empty, when there is no such file or it cannot be read.
bool ReadFileBytes(const std::string& path, std::string& bytes);
// The same, with the system's reason in reason when it fails ("No such file
// or directory", "Permission denied", "Is a directory", ...).
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& reason);
