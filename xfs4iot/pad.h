// SPDX-License-Identifier: Apache-2.0
// Calls into the pad's library as the worker makes them, and what their
// results mean for a client.
#pragma once

#include <chrono>
#include <string>

#include "command.h"

namespace xfs4iot {

// How long the pad may stay silent, idle or during an entry, before it is
// asked for its version to show that it is still there.
constexpr std::chrono::milliseconds kLineProbe{2000};

// The outcome for a library result other than 0 (and the key-switch answers 100 and 200).
Outcome OutcomeOf(short result, const char *call);

// The one answer to a GetPinBlock that finds no PIN to read, whoever asks and
// whether or not the pad holds another connection's PIN.
Outcome NoPin();

// True after a result that says the line itself may be gone; the worker then
// checks the pad and clears it.
bool LineSuspect();
void ClearLineSuspect();

// Whether the pad answers a request for its version.
bool PadAnswers();

// The pad has stopped answering: its port is closed at once, so that what is
// left of the command fails fast instead of waiting for replies, and the
// worker finds the pad gone and opens the port again later.
void LineLost();

// The settings the service relies on, set after each opening and reset of
// the pad: every key download answers its check value.
short RestorePadSettings();

// Closes the keypad and leaves no digit in the pad, however the entry ended
// or whoever entered them. False when the pad did not do as told.
bool DropEntry();

// Upper-case hex text of bytes and back; false for text that is not Base64.
std::string ToHex(const std::string &bytes);
std::string FromHex(const std::string &hex);
bool DecodeBase64(const std::string &text, std::string &bytes);
std::string EncodeBase64(const std::string &bytes);

// Wipes a string that held a secret before it is let go.
void Wipe(std::string &secret);

}  // namespace xfs4iot
