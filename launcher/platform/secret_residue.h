// Copies of secret material that no buffer owns: dead stack frames of the calls that handled
// it (the store, SQLite, the hash, the dynamic linker's lazy binding, which saves the vector
// registers on the stack) and the vector registers themselves.
#pragma once

// Zero-fills the stack below the caller's frame, as deep as the calls before can have reached
// and no deeper than the stack is mapped, and the vector registers. Call it right after
// the secret material has been used, before anything else runs.
void wipe_secret_residue(void);
