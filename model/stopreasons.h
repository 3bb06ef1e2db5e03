#pragma once

// The reasons a stop can be given, in pilvo-reasons.txt beside config5.sbc
// in the working folder.
//
// The file is UTF-8 text (a byte order mark at its start is allowed), one
// line per reason, as it shows on its button: "Material", or with a group
// the reasons are shown under, "Tooling: Tool change" (the group is what
// comes before the first colon). At most 40 reasons, each part at most 40
// characters. A line "short-stop=SECONDS" (whole seconds, 0 to 3600, at
// most once; any letter case, blanks about the "=") sets how long a stop must last to ask for a reason; 60 without
// it. A line whose first character that is not blank is "#" is a comment;
// blank lines are left out; blanks around a reason and its group are not
// part of them. Lines end in LF or CR LF.
//
// Anything else makes the whole file damaged, and there is no list: a 41st
// reason, a control character, a reason or group left empty ("Tooling:"),
// a reason longer than 40 characters, a short-stop value that is not one
// of those seconds or a second one, the same reason twice (letter case
// aside), bytes that are not UTF-8. A file that is not a regular one or
// cannot be read has no list either. Without the file there is no list,
// and nothing to say. A file with no reason line is an empty list: stops
// ask for none, and its short-stop still counts.
//
// Example:
//
//   # Why the line stopped
//   short-stop=90
//   Material
//   Tooling: Tool change
//   Tooling: Breakdown
//   Quality check
//   No operator

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

inline constexpr char StopReasonsFileName[] = "pilvo-reasons.txt";
inline constexpr int StopReasonsMax = 40;
inline constexpr int StopReasonMaxLength = 40;
inline constexpr int ShortStopMaxSeconds = 3600;

struct StopReason
{
    QString group; // empty for none
    QString text;

    // What a stop records: "Tooling: Tool change", or the text alone.
    QString name() const { return group.isEmpty() ? text : group + QStringLiteral(": ") + text; }
    friend bool operator==(const StopReason &, const StopReason &) = default;
};

struct StopReasons
{
    std::vector<StopReason> reasons;     // in the file's order
    std::optional<int> shortStopSeconds; // where the file sets it

    bool hasGroups() const;
};

// The reasons a file's bytes hold, or why they hold none: fault names the
// line, as in "line 3 has an empty reason".
struct ParsedStopReasons
{
    StopReasons list;
    QString fault; // empty when the bytes are a reasons file
};
ParsedStopReasons parseStopReasons(const QByteArray &bytes);

// The file read from the working folder: the list, or none where the file
// is missing (and no message) or damaged, with the message for the list:
// "Stop reasons not read from pilvo-reasons.txt: line 3 has an empty
// reason". Never raises.
struct LoadedStopReasons
{
    std::optional<StopReasons> list;
    std::optional<QString> message;
};
LoadedStopReasons loadStopReasons();
