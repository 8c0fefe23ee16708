// How long the user has left keyboard and pointer alone.
#pragma once

// Stores the seconds since the last input event on the X display named by DISPLAY in *seconds
// and answers 0; -1 when that is unknown (no display set or reachable, no screen-saver
// extension). Opens the display for the query alone and closes it again; writes nothing.
int seconds_since_last_input(double* seconds);
