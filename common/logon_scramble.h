// Scrambling of the logon password and of the remote connection string, so
// that neither crosses the wire as plain text. This is obfuscation, not
// encryption: anyone with this code can reverse it.
//
// Layout of a scrambled text of a plain text of n bytes: 2n bytes and a
// terminator; for each plain byte in order one transformed byte, then one
// filler byte. The transform depends on the byte's position and the variant
// and maps 1..255 onto 1..255, so neither variant ever yields a 0 byte; the
// fillers are random and never 0. A scrambled text is therefore always a
// proper terminated text of exactly twice the plain length.
#pragma once

#include <cstddef>

// Modes of faze.
inline constexpr int FAZE_UNSCRAMBLE_1 = 0;
inline constexpr int FAZE_SCRAMBLE_1 = 1;
inline constexpr int FAZE_UNSCRAMBLE_2 = 2;
inline constexpr int FAZE_SCRAMBLE_2 = 3;

// Scrambles (modes 1 and 3) or unscrambles (0 and 2) the terminated text in
// place; modes 2 and 3 are faze2. Scrambling needs room for 2 * strlen + 1
// bytes; unscrambling halves the length (a lone last byte is dropped) and
// terminates. Null text or another mode does nothing.
void faze(char *text, int mode);

// The second variant: scramble 1 scrambles, 0 unscrambles, as faze.
void faze2(char *text, int scramble);

// faze bounded by a buffer of size bytes, for blocks from a peer or a caller
// that may lack a terminator. Scrambling a text whose 2 * n + 1 bytes do not
// fit fails (-1, buffer unchanged); unscrambling reads at most size bytes and
// always leaves a terminated text. Returns 0, or -1 for a bad argument.
int faze_block(char *buffer, std::size_t size, int mode);

// Overwrites size bytes at p with zeros in a way the compiler may not drop;
// for every buffer that held a password.
void kiv_wipe(void *p, std::size_t size);

// True when the two texts are equal, compared without an early exit, so
// that the time taken says nothing about how much of a guess was right.
// Null reads as "".
bool kiv_same_secret(const char *a, const char *b);
