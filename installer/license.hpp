// Showing the licence and asking for its acceptance.
#pragma once

// True when the licence was accepted now or with --accept-license; false ends
// the run with status 1 and no message.
bool accept_license();
