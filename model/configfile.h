#pragma once

// config5.sbc in the working folder: the sign table's four 68-byte records,
// loaded at start and saved after the dialog. A save replaces the file only
// once every byte is on the disk, and writes it in place where it may be
// written but not replaced. Only a regular file is read or written. Raises
// EInOutError.

#include "model/signtable.h"

class QFile;
class SaveFile;

inline constexpr char ConfigFileName[] = "config5.sbc";

// Reads the table from the file, made with the table's values first when
// it is missing.
void loadConfig(SignTable &signs);
void saveConfig(const SignTable &signs);
// The body of saveConfig over a save file that the caller names; the file
// replaces its target only when every byte has been written and synced,
// and only a regular file that may be written (see SaveFile). Where the
// target may not be replaced, it is written in place.
void saveConfigTo(const SignTable &signs, SaveFile &file);
// The save where the file may be written but not replaced: the records go
// over the file of file.fileName() itself, which opening does not change;
// when they do not all go in, the old bytes are put back.
void saveConfigInPlace(const SignTable &signs, QFile &file);
