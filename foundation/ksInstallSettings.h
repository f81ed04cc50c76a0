#pragma once
// Settings of the installation that stand in for values the program would
// otherwise fix in code (default program-database password, built-in
// administrator name, cipher passphrases, access keys). They are read from
// section [Installation] of "Installation.ini" in the program folder, which the
// installer writes; installations that share files or encrypted data use the
// same values.

#include <string>

// The setting's value, or def when the file or the key is missing.
std::string InstallSetting(const std::string& key, const std::string& def = "");

// The embedded Firebird engine's configuration of the installation: the
// folder "Firebird" in the program-data folder holds a firebird.conf with
// ServerMode = SuperClassic, so that the program, its automation server and
// command-line runs open one embedded database at the same time, and the
// private folder "Firebird/lock" holds the engine's lock files, shared by
// every process of this installation and by no other. Both are made when
// missing (a firebird.conf already there is left as it is) and the engine is
// pointed at them (FIREBIRD, FIREBIRD_LOCK). The engine reads them once per
// process, at its first call: the program's start-up does this first. Raises
// when the folders cannot be made.
void PrepareEmbeddedFirebird();
