#pragma once

// Standard values this library needs beyond what the program itself declares.

#include "Cryptoki.h"

inline constexpr CK_RV CKR_HOST_MEMORY = 0x002;
inline constexpr CK_RV CKR_SESSION_PARALLEL_NOT_SUPPORTED = 0x0B4;
inline constexpr CK_RV CKR_USER_ANOTHER_ALREADY_LOGGED_IN = 0x104;

inline constexpr CK_OBJECT_CLASS CKO_SECRET_KEY = 4;

inline constexpr CK_FLAGS CKF_TOKEN_PRESENT = 0x001;
inline constexpr CK_FLAGS CKF_REMOVABLE_DEVICE = 0x002;
inline constexpr CK_FLAGS CKF_LOGIN_REQUIRED = 0x004;
inline constexpr CK_FLAGS CKF_USER_PIN_INITIALIZED = 0x008;
inline constexpr CK_FLAGS CKF_TOKEN_INITIALIZED = 0x400;
inline constexpr CK_FLAGS CKF_USER_PIN_COUNT_LOW = 0x10000;
inline constexpr CK_FLAGS CKF_USER_PIN_FINAL_TRY = 0x20000;
inline constexpr CK_FLAGS CKF_USER_PIN_LOCKED = 0x40000;
inline constexpr CK_FLAGS CKF_SO_PIN_COUNT_LOW = 0x100000;
inline constexpr CK_FLAGS CKF_SO_PIN_FINAL_TRY = 0x200000;
inline constexpr CK_FLAGS CKF_SO_PIN_LOCKED = 0x400000;

inline constexpr CK_ULONG CK_UNAVAILABLE_INFORMATION = 0xFFFFFFFF;
inline constexpr CK_ULONG CK_EFFECTIVELY_INFINITE = 0;

inline constexpr CK_ULONG SHA1_DIGEST_SIZE = 20;
