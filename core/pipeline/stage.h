// What every stage of a mix has in common: how it ends, and how it tells how
// far it has come. A stage ends in one result: done, failed with the report
// of its failure, or stopped. Inside a stage a failure travels as a
// RuntimeFailure and a stop as StopRequested; runStage turns both into the
// result, so that nothing thrown inside a stage reaches its caller.
#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <utility>

#include "core/floor/canceltoken.h"
#include "core/floor/errorreport.h"
#include "core/floor/failure.h"

namespace duetwave {

enum class Stage { Decoding, MatchingFormats, Mixing, Encoding };

struct StageResult {
    enum class Status { Done, Failed, Stopped };
    Status status = Status::Done;
    FailureReport failure;  // when Failed

    bool done() const { return status == Status::Done; }
    bool failed() const { return status == Status::Failed; }
    bool stopped() const { return status == Status::Stopped; }

    static StageResult stop() { return {Status::Stopped, {}}; }
    static StageResult fail(FailureReport report) { return {Status::Failed, std::move(report)}; }
};

// Thrown where a stage notices that it was asked to stop.
struct StopRequested {};

inline void stopIfRequested(const CancelToken* cancel) {
    if (cancel != nullptr && cancel->cancelled()) throw StopRequested{};
}

// How far a mix has come, for whoever shows it. Each call may come often;
// the receiver draws only what changed.
class ProgressSink {
  public:
    virtual ~ProgressSink() = default;
    // inputPath: the input being decoded; empty for the other stages.
    virtual void stageBegins(Stage stage, const QString& inputPath) = 0;
    // How much of the stage is done, from 0 to 1.
    virtual void stageFraction(Stage stage, double fractionDone) = 0;
    // The encoder's own count of the frames it has written, of how many.
    virtual void encoderFrames(std::int64_t framesDone, std::int64_t framesTotal) = 0;
};

// Runs a stage's body and gives its result. A failure that comes after a
// stop was asked for is the stop's doing (an encoder ended by it, say), so it
// counts as the stop.
template <class Body>
StageResult runStage(const CancelToken* cancel, Body&& body) {
    try {
        std::forward<Body>(body)();
        return {};
    } catch (const StopRequested&) {
        return StageResult::stop();
    } catch (...) {
        if (cancel != nullptr && cancel->cancelled()) return StageResult::stop();
        return StageResult::fail(ErrorReport::describe(std::current_exception()));
    }
}

}  // namespace duetwave
