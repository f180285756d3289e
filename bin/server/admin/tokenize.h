// Tokenizers for the list texts of the settings (address lists, access rules,
// form fields).
#pragma once

// Next token of a text, cut in place. With a text, tokenizing starts there;
// with null, at *save. The token runs to the first character of delimiters,
// which is overwritten by a NUL, and *save moves past it; when no delimiter
// follows, the rest is the token and *save becomes null. An empty remaining
// text gives one empty token (and *save becomes null), so adjacent delimiters
// give empty tokens and a trailing delimiter a final empty one. Null when
// there is nothing left (or delimiters or save is null).
char *safe_stretok(char *text, const char *delimiters, char **save);

// Cuts text (not changed) with safe_stretok: each token is copied into the
// next slot; when slot_count - 1 slots are filled, the last slot takes a copy
// of the undivided rest (null when nothing is left). Slots that get no text
// are set to null. Every slot that is not null is the caller's, to be
// released with free(). Returns the number of tokens stored plus one, or -1
// (no slot holding anything) when text, delimiters or slots is null,
// slot_count is below 1, or memory is short.
int split_string(const char *delimiters, int slot_count, char **slots, const char *text);

// strtok_r's contract: the next token of a text, cut in place, skipping
// every run of delimiters (so no token is ever empty); with a text,
// tokenizing starts there, with null at *save. Null when no token is left.
char *safe_strtok(char *text, const char *delimiters, char **save);
