#pragma once

// Runs the simulator's commands, one per line, from a script file or the command line; prints what
// each command answers and checks expected answers. Main thread only.
//
// Commands (words separated by blanks; "..." is one word, in which \" \\ \r \n \t are escapes; EXPR
// and SQL are the rest of the line, taken as written; # starts a comment line):
//   load PATH                       loads the plug-in
//   set api|apptype|version|user|table|filepath|record|front|envanswer|scriptanswer VALUE
//   field NAME TYPE VALUE           a field of the current record ("Table::Field"); TYPE is text,
//   var NAME TYPE VALUE             number, date, time, timestamp or boolean; a variable is $x or $$x
//   container NAME file PATH        a container holding a file (streams by extension, file name stream)
//   container NAME ref TEXT         a container referring to a file by its reference line(s)
//   container NAME streams [name FILE] TYPE SOURCE ...   SOURCE is @PATH, hex:HEX or "text"
//   database NAME PATH              opens a SQLite database for the file SQL call
//   sql SQL                         runs SQL on the front database
//   fail CALL CODE TIMES [AFTER]    the next TIMES calls of host call CALL (after AFTER more that
//                                   succeed) fail with CODE
//   init | idle LEVEL | prefs | string ID SIZE | call KIND | shutdown
//   eval EXPR                       prints "type: text" or "error: N"
//   expect TYPE "TEXT" EXPR         evaluates EXPR and checks "TYPE: TEXT" (TYPE error: TEXT is the code)
//   check "TEXT" | check-prefix "TEXT"   checks the last answer printed
//   scripts | functions             prints the started scripts or the registered functions
// Every answer is printed on its own line with CR and LF shown as \r and \n.

#include <string>

#include "hostsim/program/Simulator.h"

namespace hostsim {

class ScriptRunner {
public:
    explicit ScriptRunner(Simulator& simulator) : sim_(simulator) {}

    // Runs one line; answers false when it failed (a bad command, a failed check), after reporting why
    // on standard error.
    bool RunLine(const std::string& line, const std::string& where);
    // Runs a script file line by line; answers the number of failed lines (the run goes on after one).
    int RunFile(const std::string& path);
    // The last answer printed.
    const std::string& Last() const { return last_; }

private:
    bool Answer(const std::string& text);
    std::string Evaluate(const std::string& expression);

    Simulator& sim_;
    std::string last_;
};

}  // namespace hostsim
