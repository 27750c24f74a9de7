#pragma once

#include "hostsdk/Fmx.h"
#include "text/UniString.h"
#include "text/UniStringList.h"

class clsPluginVars;

// Merge fields in subjects and body lines: a name between "<<" and ">>" (or between "&lt;&lt;" and
// "&gt;&gt;", the same brackets in HTML-encoded text) is replaced by the value of a host calculation,
// evaluated in the environment of the calculation call:
//   "//" the current date, "::" the current time, "||" the user name, "@@" the record number;
//   a name beginning with "$": that variable (a name that is not a plain variable name gives "?");
//   a name holding "::": the field of that name; any other name: that field of the current layout's
//   table ("Get(LayoutTableName)", evaluated once per text).
// A value of several lines (each CR or CR LF of the host's text one line end) becomes one text with
// CR LF between them, or in one-line use (a subject) a blank; a failed evaluation gives "?"; an
// empty name disappears; an opener without a closer stays in the text. Host's thread, inside a
// calculation call (the only place the environment may be used); host call failures raise the host
// interface's exceptions.

// The text with every field substituted. Uses the state's scratch list (created on first use); a null
// state or a list that cannot be made leaves the text unchanged.
// With `oneLine` each line end of a value becomes one blank.
UniString SubstituteMergeFields(clsPluginVars* vars, const UniString& text, const fmx::ExprEnv& environment,
                                bool oneLine = false);

// The host calculation that gives the value of the trimmed, non-empty field name, with `table` for an
// unqualified name; the empty text for a "$" name that is not a plain variable name (its field then
// shows "?"). A field name reaches the calculation only inside a text literal. Pure.
UniString MergeFieldExpression(const UniString& name, const UniString& table);

// Substitutes every line that holds an opener, each on its own (a field split over two lines stays).
// A null or blank list (no lines, or one empty line) is left alone.
void SubstituteMergeFieldsInList(clsPluginVars* vars, UniStringList* lines, const fmx::ExprEnv& environment);
