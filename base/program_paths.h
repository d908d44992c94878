// Where the program's own files live.
//
// Read-only files (the template database "_dbt", "code.ini", the help file)
// are looked up next to the executable, then in the installed share
// directory. "reg.ini", which the program writes, lives in the user's
// configuration directory ($XDG_CONFIG_HOME/trelliq, by default
// ~/.config/trelliq) unless a "reg.ini" exists next to the executable (a
// portable install). The cookie jar lives in $XDG_DATA_HOME/trelliq.
#pragma once

#include <string>
#include <string_view>

namespace trelliq {

// The folder of the running executable.
std::string ExecutableDir();

// The path of a read-only program file: next to the executable when it is
// there, else in the share directory when it is there, else the path next to
// the executable (which then does not exist).
std::string ProgramFile(std::string_view name);

// The path of reg.ini (the file need not exist yet; its folder is created on write).
std::string RegIniPath();

// $XDG_DATA_HOME/trelliq (default ~/.local/share/trelliq); not created here.
std::string UserDataDir();

// Makes every lookup above use `dir` instead (ProgramFile and RegIniPath both
// resolve inside it; UserDataDir becomes dir + "/data"). An empty dir
// restores the normal lookup. For tests and for the command line's --home.
void OverrideProgramDir(const std::string& dir);

// Creates a folder and its parents; true when it exists afterwards.
bool MakeDirectories(const std::string& path);

// The user manual's folder name among the program files.
inline constexpr std::string_view kManualFolder = "manual";

// A page of the user manual ("index.html", "useragent.html"), looked up as
// every read-only program file is: ProgramFile("manual/" + page).
std::string ManualPage(std::string_view page = "index.html");

// An absolute path as a "file://" URL, every byte outside the unreserved
// characters and "/" percent-encoded.
std::string FileUrl(std::string_view absolute_path);

// An address from the settings as a browser takes it. One that starts with
// a scheme of two letters or more ("https:", "file:") is returned as it is;
// any other names a program file ("manual/index.html", optionally with a
// "#fragment"), found through ProgramFile and returned as a file:// URL with
// the fragment kept. Empty when that file does not exist or the address is
// empty.
std::string ProgramAddressUrl(std::string_view address);

}  // namespace trelliq
