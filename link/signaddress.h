#pragma once

// A device's address as the monitor keeps it, and the "<n> (name)
// IP:<address>" that follows "Sign #" or "Sign#" in the link's messages.

#include <QString>

// Addresses are kept, and shown, to this many characters.
inline constexpr int AddressLength = 30;

// sign 0 to 3; name empty for none; the address cut to AddressLength.
QString signAndAddress(int sign, const QString &name, const QString &address);
