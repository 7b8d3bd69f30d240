# shellcheck shell=bash
# What a program's --help says it has, shared by the packaging tests that hold the completion and
# the manual pages to it. Sourced, not run.

# The subcommands a help text on standard input lists under a heading that ends in "commands:",
# one a line, indented.
subcommands_of() {
    awk 'tolower($0) ~ /commands:$/ { inside = 1; next }
         /^[^ ]/ || /^$/ { inside = 0 }
         inside && match($0, /^  +[a-z][a-z-]*/) { print substr($0, RSTART, RLENGTH) }' |
        tr -d ' '
}
