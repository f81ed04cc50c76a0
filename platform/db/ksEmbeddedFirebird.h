#pragma once
// The embedded Firebird engine's configuration of the installation.

// The folder "Firebird" in the program-data folder is the engine's root: it
// holds a firebird.conf with ServerMode = SuperClassic, so that the program,
// its automation server and command-line runs open one embedded database at
// the same time; the private folder "Firebird/lock" holds the engine's lock
// files, shared by every process of this installation and by no other; and
// "Firebird/intl" holds copies of the engine's character-set modules, which
// the engine loads from its root (without them the character sets they carry,
// WIN1252, ISO8859_1, DOS437 and the others, are "not installed", and every
// attach logs its failed loads to the system's engine log). All are made when
// missing (a firebird.conf already there is left as it is; a module is copied
// again when the engine's own differs) and the engine is pointed at them
// (FIREBIRD, FIREBIRD_LOCK). The engine reads them once per process, at its
// first call: the program's start-up does this first. Raises when the folders
// or the copies cannot be made.
void PrepareEmbeddedFirebird();
