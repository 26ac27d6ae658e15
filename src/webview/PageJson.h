#pragma once
// What crosses between the page and the editor as text: values written as the
// JSON an event to the page carries, and the helper's text and the page's JSON
// read back safely (malformed UTF-8, numbers the framework's reader would
// overflow on, nesting without end). The web view uses it for every frame;
// the tests and fuzzers call it directly.

#include <juce_core/juce_core.h>

#include <string>

namespace bm::pagejson
{

/** A value as the JSON text an event to the page carries. */
std::string toJson (const juce::var& value);

/** Text that came from the helper (a request's path, an address, an error),
    as a string; malformed UTF-8 is read as U+FFFD. */
juce::String readText (const std::string& text);

/** Reads JSON text that came from the page (any value); void for text that is
    not JSON or is nested more than 64 levels deep. Malformed UTF-8 is read as
    U+FFFD. */
juce::var readJson (const std::string& text);

/** Reads an event the page emitted, as the helper passes it on (JSON text of
    {"id": eventId, "v": payload}). False, with nothing set, for text that is
    not a JSON object. */
bool readPageEvent (const std::string& json, juce::String& eventId, juce::var& payload);

}  // namespace bm::pagejson
