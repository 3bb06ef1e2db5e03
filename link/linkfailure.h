#pragma once

// Why a device's connection failed or ended, as the worker tells the window.
// The kind comes from the system's error code, never from its text, which is
// in the user's language.

#include <QString>

enum class LinkFailure {
    None,           // no failure yet
    Refused,        // the device's port refused the connection
    NoRoute,        // network or host unreachable
    NameNotFound,   // the host name has no address
    TimedOut,       // the connect took longer than its time-out
    NoReply,        // connected, but silent for the no-response limit
    Lost,           // closed or reset by the device, or a send failed
    InvalidAddress, // the address text is no address at all
    Other,          // anything else; the system's own text tells
};

// The kind a socket error code stands for: an errno value, or a Winsock
// code on Windows. Other for every code that names none of the kinds.
LinkFailure linkFailureOf(int systemError);

// One failure as the worker hands it over: its kind, and the error text in
// full (the system's own words among it) for the tooltip.
struct DeviceFailure
{
    LinkFailure kind = LinkFailure::None;
    QString text;
};
