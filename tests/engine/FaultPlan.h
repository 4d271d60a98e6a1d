#pragma once
// Which answer of the engine fails (WREN_TEST_ENGINE_FAULT, FORMAT.md). An answer is whatever
// the runtime hands the host and may hand as a failure: the result of an export or of a member
// of its objects (NULL, 0, false, an empty string), and an object or string that it passes into
// one of the host's callbacks (NULL). The engine counts the answers it gives and fails one:
//  - "N" (a number from 1): the N-th answer of the process;
//  - "sweep": the scenario is played in rounds (PlayRounds in Engine.cpp); round 0 fails none
//    and counts the answers of the swept steps, round k fails the k-th of them.
// Only bookkeeping: the engine decides what a failed answer looks like and traces it.

#include <optional>

namespace testengine {

class FaultPlan {
  public:
    // The plan of this process's environment (read once).
    static FaultPlan& Current();

    bool Sweeping() const { return mode_ == Mode::Sweep; }
    // Whether answers are counted now: cheap, so that callers name an answer only then.
    bool Counting() const { return mode_ != Mode::Off && counting_; }

    // Counts one answer; its number (in the process, or in the round) when it is the one that
    // fails, nothing otherwise.
    std::optional<long long> CountAnswer();

    // Sweep mode: a new round, failing its `failing`-th answer (0: none), counted only while
    // the swept steps play.
    void BeginRound(long long failing);
    void CountFromHere(bool on) { counting_ = on; }
    long long AnswersCounted() const { return answers_; }

  private:
    enum class Mode { Off, Single, Sweep };
    FaultPlan();

    Mode mode_ = Mode::Off;
    bool counting_ = false;
    long long failing_ = 0;
    long long answers_ = 0;
};

} // namespace testengine
