#pragma once

// What a processor tells the VST3 wrapper about the state it was last handed:
// the wrapper restores its own bypass from a state only when the processor
// took the state's block, so a refused state changes nothing at all.
class StateRestoreOutcome
{
public:
    virtual ~StateRestoreOutcome() = default;

    // Whether the last setStateInformation took its block.
    virtual bool lastStateTaken() const noexcept = 0;
};
