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

}  // namespace trelliq
