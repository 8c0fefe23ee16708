#include "keychain_items.h"

const char* const KC_STATUS[5] = {"ok", "denied", "changed", "error", "missing"};
int32_t last_status;
