#pragma once

#include "hostsdk/Fmx.h"
#include "text/UniString.h"
#include "text/UniStringList.h"

// SQL statements run through the host's SQL calls, and the queue of statements that change a table's
// definition, which are held back until the host is idle. The host's thread only (inside the idle,
// shutdown and calculation calls); nothing here has a lock.
//
// A queue entry is the statement itself, or "FILE:", the trimmed database file name, ":" and the
// statement (the prefix is recognised in any case; the name is read up to the first ":" after it).

// The queued statements in the order they were queued; null until the first statement is queued.
extern UniStringList* gSQLQueue;

// Whether the host's version text names version 8.5 or later.
bool IsHostVersion85OrLater();

// Whether the host's plug-in API version is 52 or later (compared as a signed 16-bit value).
bool IsHostAPIVersion52OrLater();

// Runs one statement on the host's current database, or queues it when the queueing test applies
// (not from the queue and a host of 8.5 or later, or `alwaysTest`) and it creates, drops or alters a
// table; a queued statement sets *output to "SQL Queued.". On success *output holds the result, the
// columns and rows joined by the two separators. Answers an error text, empty on success: "You must
// specify an SQL Expression.", "Output String is NULL.", "Error Executing SQL: Could not allocate memory
// for SQL Queue.", "Error Executing SQL; FileMaker Error: " and the host's description with its code or
// the code's text. Host failures raise the host interface's exceptions.
UniString DoSQL(const fmx::ExprEnv& environment, const UniString& statement, UniString* output,
                char16_t columnSeparator, char16_t rowSeparator, bool fromQueue, bool alwaysTest);

// Runs one statement on a database file open in the host (the front one for an empty name), with the
// parameter values bound by the host to the statement's "?" places, or queues it under the same test
// as DoSQL; a queued statement keeps a copy of its parameter values. On success *output holds the rows,
// joined as by DoSQL. Answers an error text, empty on success: "This function is not available with this
// version of FileMaker." below API version 52, the two argument errors and the queue error of DoSQL,
// "Error Executing File SQL; FileMaker Error: " and the host's description with its code or the code's
// text, "Couldn't allocate memory for extracting result.".
UniString DoFileSQL(const fmx::ExprEnv& environment, const UniString& fileName, const UniString& statement,
                    const fmx::DataVect& parameters, UniString* output, char16_t columnSeparator,
                    char16_t rowSeparator, bool fromQueue, bool alwaysTest);

// Runs the first queued statement in the environment and removes it, whatever the outcome (also when
// a host call throws, which then leaves this function); its result is dropped and its error text
// written to the debug log. Answers whether an entry was taken: false for no queue, an empty queue or
// a queue of one empty entry.
bool ProcessSQLQueue(const fmx::ExprEnv& environment);

// Deletes the queue with every statement still in it; nothing happens without a queue.
void FreeSQLQueue();
