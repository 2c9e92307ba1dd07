/*
 * Builds the shell lines that start the game in a tmux pane, reads back what the pane shows, and
 * makes and checks the files the game works with. A directory, environment settings and a program
 * are joined into one line, with quote guarding each of those words from the shell. Once the game
 * runs, rows turns the pane's contents into text that can be indexed by screen row. The save
 * helpers use the game's own record conversion, so a position can be written to disk or read back
 * without starting the game.
 */
#pragma once
// Running the game in a tmux pane: command lines, screens and saved files.
#include <chrono>
#include <cstring>
#include <crypt.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backgammon.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/tmux.h"

namespace bgtest {

using namespace std::chrono_literals;

// The game's own waits are up to 5 seconds.
constexpr auto kWait = 15s;

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // A single quote cannot stand inside single quotes, so the text is closed, an escaped
        // quote added and the text opened again: it's becomes 'it'\''s'.
        if (c == '\'')
            q.append("'\\''");
        else
            q.push_back(c);
    }
    q.push_back('\'');
    return q;
}

inline std::string real_program() {
    return testkit::bin_path("backgammon");
}
// The tests that set BG_ROLLPASS_FILE or BG_RULESCOACH start this build, the others the one above.
inline std::string test_program() {
    return std::string(TEST_BUILD_DIR) + "/backgammon-testbuild";
}

// The shell command that starts the game in `dir` with the environment given.
inline std::string game_command(const std::string& program, const std::string& dir,
                                const std::map<std::string, std::string>& env,
                                const std::string& args) {
    std::string cmd = "cd ";
    cmd.append(quote(dir)).append(" && env");
    for (const auto& [k, v] : env) {
        std::string setting = k;
        setting.append("=").append(v);
        cmd.append(" ").append(quote(setting));
    }
    // The arguments go in unquoted so that one string can hold several; a caller that passes a
    // path quotes it first.
    cmd.append(" ").append(quote(program)).append(" ").append(args);
    return cmd;
}

inline std::vector<std::string> rows(testkit::Tmux& t) {
    std::vector<std::string> out;
    std::istringstream in(t.capture());
    for (std::string l; std::getline(in, l);) {
        while (!l.empty() && l.back() == ' ')
            l.pop_back();
        out.push_back(l);
    }
    // Padding to 24 lets callers index any screen row without checking the size.
    if (out.size() < 24) out.resize(24);
    return out;
}

inline std::vector<std::string> board_lines(const bg::GameState& s) {
    std::vector<std::string> out;
    std::istringstream in(bg::plain_board(s));
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

inline bool wait_dead(testkit::Tmux& t) {
    return testkit::poll_until([&] { return t.pane_dead(); }, kWait, 50ms);
}

inline bool read_save(const std::string& path, bg::GameState& s) {
    std::ifstream in(path, std::ios::binary);
    bg::SaveRecord r;
    if (!in.read(reinterpret_cast<char*>(&r), sizeof r)) return false;
    // A file longer than one record is refused too, and s is left untouched on either failure.
    if (in.peek() != EOF) return false;
    bg::state_from_record(s, r);
    return true;
}

inline bool write_save(const std::string& path, const bg::GameState& s) {
    bg::SaveRecord r;
    bg::record_from_state(s, r);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&r), sizeof r);
    return static_cast<bool>(out);
}

// A roll-entry password file as the game keeps it: a crypt(3) hash.
inline std::string write_rollpass(const testkit::TempDir& dir, const std::string& password) {
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), "$6$bgtestsalt$", &data);
    const std::string path = dir.file("rollpass");
    testkit::write_file(path, std::string(hash ? hash : "") + "\n");
    return path;
}

} // namespace bgtest
