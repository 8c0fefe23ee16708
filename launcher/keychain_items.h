// The launcher's two keychain items and the outcome of every keychain operation.
#pragma once

#include <stdint.h>

enum kc_status { KC_OK, KC_DENIED, KC_CHANGED, KC_ERROR, KC_MISSING, KC_NOT_FOUND };

// Words for every member but KC_NOT_FOUND, in member order.
extern const char* const KC_STATUS[5];

// Platform status of the last failing keychain call; 0 until one fails.
extern int32_t last_status;
