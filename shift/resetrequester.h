#pragma once

// How the shift clock asks for a sign's resets, once the sign's shift line
// is on the disk: both of its devices owe one. The link supervisor is the
// one that sends them; tests put their own here.

class ResetRequester
{
public:
    virtual ~ResetRequester() = default;
    virtual void requestResets(int sign) = 0;
};
