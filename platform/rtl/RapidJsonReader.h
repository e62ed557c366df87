// RapidJSON's SAX reader, for the parser's error path and the tests' reference reader.
#pragma once

// RapidJSON's internal stack compares a null pointer plus an offset before its first allocation;
// harmless, but clang's pointer-overflow check reports it, so that check is off for its code.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif
