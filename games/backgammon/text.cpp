// The program's longer texts and how they are shown, with a pause at each empty line.
#include "backgammon.h"

namespace bg {

// Given to show_text, this prints its line and then stops at the empty string until a space or
// newline is typed.
const char* const pause_text[] = {"(Type a newline to continue.)", "", nullptr};

// There is no empty string here, so show_text prints the three lines in one go, without a pause
// and without clearing the screen.
const char* const roll_help[] = {
    "Enter a space or newline to roll, or",
    "     R   to reprint the board\tD   to double",
    "     S   to save the game\tQ   to quit",
    nullptr,
};

// An empty string is a page break, not a blank line: it brings up '-->' and the screen is cleared
// afterwards. The lines between two of them have to fit on one screen, or the first ones scroll
// away before the reader is asked. The empty string before nullptr holds the last page until it
// has been read.
const char* const instr[] = {
    "    This game answers every key the moment you press it; you never",
    "need to finish a line with a newline unless you are typing a move.",
    "The interrupt key of your terminal ends the program at any time, and",
    "the terminal is put back the way it was.",
    "",
    "    The instructions come a screenful at a time.  When '-->' appears,",
    "nothing more is shown until you type a space or a newline, so that",
    "you can read one part before the next one scrolls it away.",
    "",
    "    One side is red and the other white.  The computer can play one of",
    "them against you, or, with two players at the keyboard, only keep the",
    "game: roll the dice, check the moves and keep the count.  The colour",
    "you choose at the start holds for every game until you leave, and a",
    "running score is kept from one game to the next.",
    "",
    "    You are asked for your turn in one of two ways.  When you may",
    "double, only your colour is shown: type d to double, a space or a",
    "newline to roll, or r to see the board again.  When you may not",
    "double, your roll is shown at once, followed by 'Move:', and you type",
    "your moves.  At either prompt q quits and s saves the game to a file;",
    "both ask you to confirm first.",
    "",
    "    A move is written <s>-<f>, moving a man from point <s> to point",
    "<f>, or <s>/<r>, moving a man from point <s> by the roll <r>.  With a",
    "roll of 5 and 2, white could type 13-8,6-4 or 13/5,6/2.  One man can",
    "be carried on over several points: 13-10-6 moves a man from 13 to 10",
    "and then on to 6.  Several rolls can start from one point: 13/34",
    "moves one man 3 and another man 4 from point 13.  Separate the moves",
    "with commas or blanks.",
    "",
    "    Type b for the bar when entering a man that was hit, and h for",
    "home when bearing a man off.  The numbers 25 and 0 work as well: red",
    "enters from 0 and bears off to 25, white enters from 25 and bears off",
    "to 0.",
    "",
    "    A key that makes no sense at that place in a move rings the bell",
    "and is ignored.  The erase and kill keys of your terminal correct a",
    "move line as usual.  Typing r in the middle of a line shows the board",
    "with the moves typed so far, and you can go on typing the line.",
    "",
    "    The board shows red's men as r and white's as w.  Red moves from",
    "point 1 toward point 24 and bears off beyond 24; white moves from",
    "24 toward 1 and bears off beyond 1.  Men on the bar stand in the",
    "middle column, and men borne off stand to the right of the board.",
    "",
    "    A saved game is read back by starting the program with the name",
    "of its file, as in 'backgammon mygame'.  When you leave a game that",
    "was read from a file, you are asked whether to save it again.",
    "Saving at the end of a game keeps only the score, so that the next",
    "start of the program begins a fresh game with the score as it was.",
    "At the end of each game you are asked whether to play another one.",
    "",
    "    When the moves of a line break a rule, the game says which move",
    "was wrong and why, and you type the whole line again.  If you type",
    "fewer moves than the roll allows, or more, you are told how many you",
    "must make.",
    "",
    "    The side that doubled last cannot double again; a refused double",
    "ends the game at its value before the double.  A gammon counts twice",
    "and a backgammon three times the value of the game.",
    "",
    "    That is all there is to it.  Good luck!",
    "",
    nullptr,
};

// The list must end with nullptr, which is what stops the loop. With a terminal, the raw mode is
// left in force at the end, whatever mode there was before, so a caller that needs another one
// must set it again.
void show_text(Game& g, const char* const* lines) {
    Terminal& t = g.t;
    if (t.have_tty) fixtty(g, t.noecho);
    for (; *lines; ++lines) {
        if (**lines) {
            write_text(g, *lines);
            write_char(g, '\n');
            continue;
        }
        write_text(g, "-->");
        // The raw mode is in force while waiting for the key, and noecho comes back for the next
        // page, so each pause switches twice. Without a terminal both switches are left out, but a
        // key is still waited for.
        if (t.have_tty) fixtty(g, t.raw);
        // Other keys are read and dropped; a space or a newline ends the wait.
        for (int c = readc(g); c != ' ' && c != '\n'; c = readc(g)) {
        }
        if (t.have_tty) fixtty(g, t.noecho);
        // Clearing after the key puts the next page on an empty screen. It also happens after a
        // pause at the very end of a text.
        clear(g);
    }
    if (t.have_tty) fixtty(g, t.raw);
}

} // namespace bg
