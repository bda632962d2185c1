// The input correction contract: when a remote seat's arrived input differs from what the machine held
// for a tick (a prediction or an earlier copy), decides whether the arrived input may simply replace the
// held one (promote without rewind) or needs a rollback. Pure functions of two frames and a parameter
// record; optional gates let a caller veto or accept cases. Stick values are centred (0 = rest) and every
// magnitude is computed on integers, so -128 has magnitude 128.
#pragma once

#include <cstdint>

// The view of an input frame that the rules read. The first frame of each rule is the held one, the
// second the arrived one.
struct RNetInputContractFrame {
    uint32_t tick;
    uint16_t buttons;
    int8_t stick_x;
    int8_t stick_y;
    uint8_t invented;  // 1 for a prediction
};

struct RNetInputContractParams {
    int32_t release_deadzone;     // an axis within it counts as centred
    int32_t analog_deadzone;      // the centred zone of the press class and of analog significance
    int32_t jitter_max;           // largest axis change that counts as jitter
    int32_t drift_max;            // largest axis change that counts as drift
    int32_t analog_min;           // a stick looks analog when its magnitude exceeds it
    int32_t direction_min;        // an axis below it has no direction to disagree about
    int32_t reversal_min;         // horizontal values beyond it with opposite signs are a reversal
    int32_t delta_max;            // an axis change beyond it is always significant
    int32_t dash_min;             // horizontal dash threshold; 0 or less turns the dash gate off
    int8_t synthetic_magnitude;   // an axis at exactly +-this is digitally driven; 0 turns the test off
};

// Optional gates, each answering a truth value.
struct RNetInputContractHooks {
    void* user;
    int (*same_input)(void* user, uint32_t tick, int completed, const RNetInputContractParams* params);
    int (*buttons)(void* user, uint32_t tick, int completed, const RNetInputContractParams* params);
    int (*delta)(void* user, int dx, int dy, int jitter_max, int held_invented);
    int (*veto)(void* user);
    int (*predicted_input)(void* user);
    int (*release)(void* user, int zone, int held_y);
};

// Results of the decision: 0 and 1 mean a misprediction, 2 and above promote without rewind.
enum RNetStickReplace : int {
    kRNetReplaceSignificant = 0,
    kRNetReplaceSameGateObjected = 1,
    kRNetReplaceSameInput = 2,
    kRNetReplaceButtonsGate = 3,
    kRNetReplaceDeltaGate = 4,
    kRNetReplaceJitter = 5,
    kRNetReplaceDrift = 6,
    kRNetReplacePredictedGate = 7,
    kRNetReplaceReleaseGate = 8,
    kRNetReplaceCurrentInsignificant = 9,
};

// Classes of a correction, for diagnostics.
enum RNetCorrectionClass : int {
    kRNetCorrButtons = 0,
    kRNetCorrRelease = 1,
    kRNetCorrPress = 2,
    kRNetCorrJitter = 3,
    kRNetCorrDrift = 4,
    kRNetCorrOther = 5,
};

void rnet_input_contract_params_init_defaults(RNetInputContractParams* params);
// completed: 1 when the tick's prediction has already been simulated, 0 for the current tick. Hooks may be
// null; a missing frame is significant.
int rnet_input_contract_stick_replace_decide(const RNetInputContractFrame* held, const RNetInputContractFrame* arrived,
                                             int completed, const RNetInputContractParams* params,
                                             const RNetInputContractHooks* hooks);
int rnet_input_contract_correction_is_significant(const RNetInputContractFrame* held,
                                                  const RNetInputContractFrame* arrived, int analog,
                                                  const RNetInputContractParams* params);
int rnet_input_contract_stick_same_analog_intent(int held_x, int held_y, int arrived_x, int arrived_y,
                                                 const RNetInputContractParams* params);
int rnet_input_contract_classify_correction(const RNetInputContractFrame* held, const RNetInputContractFrame* arrived,
                                            const RNetInputContractParams* params);
int rnet_input_contract_stick_looks_analog(int x, int y, const RNetInputContractParams* params);
int rnet_input_contract_stick_dash_gate_disagree_x(int held_x, int arrived_x, const RNetInputContractParams* params);
int rnet_input_contract_stick_replace_is_release(const RNetInputContractFrame* held,
                                                 const RNetInputContractFrame* arrived,
                                                 const RNetInputContractParams* params);
