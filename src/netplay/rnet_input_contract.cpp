/*
 * Compares a held input frame with the arrived one and names the outcome, through small predicates
 * on axis magnitude, sign and change. The decision first handles identical frames and the buttons
 * gate, then splits: a tick already simulated must pass a strict chain of stick tests, while the
 * current tick only needs a change too small to matter. The classifier reuses the same predicates
 * but ignores hooks, the dash threshold and whether the held frame was invented, so its class does
 * not predict the decision. No state is kept between calls apart from a default parameter record
 * built once.
 */
#include "netplay/rnet_input_contract.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Fixed bounds of the synthetic-axis exemptions and of the centred-press test: not tunable.
constexpr int kSyntheticOffAxisMax = 14;
constexpr int kSyntheticOnAxisMax = 25;
constexpr int kPressAxisMax = 25;

// The defaults are built on first use and then shared, so a null parameter pointer costs nothing
// more than a test.
const RNetInputContractParams& params_or_defaults(const RNetInputContractParams* p) {
    static const RNetInputContractParams defaults = [] {
        RNetInputContractParams d;
        rnet_input_contract_params_init_defaults(&d);
        return d;
    }();
    return p ? *p : defaults;
}

// The magnitude is the larger axis, not the Euclidean length: (30, 40) gives 40.
int mag(int x, int y) { return std::max(std::abs(x), std::abs(y)); }
int mag(const RNetInputContractFrame& f) { return mag(f.stick_x, f.stick_y); }
bool inside(const RNetInputContractFrame& f, int zone) { return std::abs(f.stick_x) <= zone && std::abs(f.stick_y) <= zone; }
// Zero agrees only with zero, so a centred axis and a moved one count as different signs here,
// while opposite_signs needs two nonzero values.
bool same_sign(int a, int b) { return (a > 0 && b > 0) || (a < 0 && b < 0) || (a == 0 && b == 0); }
bool opposite_signs(int a, int b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }
int dx(const RNetInputContractFrame& h, const RNetInputContractFrame& a) { return std::abs(h.stick_x - a.stick_x); }
int dy(const RNetInputContractFrame& h, const RNetInputContractFrame& a) { return std::abs(h.stick_y - a.stick_y); }
int max_delta(const RNetInputContractFrame& h, const RNetInputContractFrame& a) { return std::max(dx(h, a), dy(h, a)); }

bool at_synthetic(int axis, const RNetInputContractParams& p) {
    const int s = p.synthetic_magnitude;
    // Without the test for 0, a switched-off magnitude would match every axis at rest.
    return s != 0 && (axis == s || axis == -s);
}
bool synthetic_axis(const RNetInputContractFrame& f, const RNetInputContractParams& p) {
    return at_synthetic(f.stick_x, p) || at_synthetic(f.stick_y, p);
}

bool release_test(const RNetInputContractFrame& h, const RNetInputContractFrame& a, const RNetInputContractParams& p) {
    const int z = p.release_deadzone;
    // A release is also a clear fall towards the centre that does not reach it. With a zone of 12
    // and a held magnitude of 60, an arrived 40 is a release (12 + 40 < 60) and an arrived 50 is
    // not.
    return !inside(h, z) && (inside(a, z) || z + mag(a) < mag(h));
}

bool looks_analog(const RNetInputContractFrame& f, const RNetInputContractParams& p) {
    return rnet_input_contract_stick_looks_analog(f.stick_x, f.stick_y, &p) != 0;
}

bool same_intent(const RNetInputContractFrame& h, const RNetInputContractFrame& a, const RNetInputContractParams& p) {
    return rnet_input_contract_stick_same_analog_intent(h.stick_x, h.stick_y, a.stick_x, a.stick_y, &p) != 0;
}

bool same_frame(const RNetInputContractFrame& h, const RNetInputContractFrame& a) {
    return h.tick == a.tick && h.buttons == a.buttons && h.stick_x == a.stick_x && h.stick_y == a.stick_y;
}

// A synthetic axis falling back to centre on a stick otherwise at rest is no real correction.
bool synthetic_exempt(const RNetInputContractFrame& h, const RNetInputContractFrame& a, const RNetInputContractParams& p) {
    if (p.synthetic_magnitude == 0) return false;
    const int hx = std::abs(h.stick_x), hy = std::abs(h.stick_y), ax = std::abs(a.stick_x), ay = std::abs(a.stick_y);
    // With the default 85, held (5, 85) and arrived (5, 20) are exempt: both x values are within
    // 14 and the y left over is within 25. The second test is the same with the axes swapped.
    if (at_synthetic(h.stick_y, p) && !at_synthetic(a.stick_y, p) && hx <= kSyntheticOffAxisMax &&
        ax <= kSyntheticOffAxisMax && ay <= kSyntheticOnAxisMax)
        return true;
    return at_synthetic(h.stick_x, p) && !at_synthetic(a.stick_x, p) && hy <= kSyntheticOffAxisMax &&
           ay <= kSyntheticOffAxisMax && ax <= kSyntheticOnAxisMax;
}

bool significant(const RNetInputContractFrame& h, const RNetInputContractFrame& a, bool analog,
                 const RNetInputContractParams& p) {
    if (h.buttons != a.buttons) return true;
    int z = p.release_deadzone;
    // Analog mode changes the zone and allows the exemption, which has to come before the change
    // tests: a fall from 85 to 20 would otherwise exceed delta_max.
    if (analog) {
        z = p.analog_deadzone;
        if (synthetic_exempt(h, a, p)) return false;
    }
    const int ax = std::abs(a.stick_x), ay = std::abs(a.stick_y);
    // A press out of the centre: the effective limit is the smaller of the zone and 25, so a zone
    // set above 25 does not hide one.
    if (inside(h, z) && (ax > z || ax > kPressAxisMax || ay > kPressAxisMax || ay > z)) return true;
    // Catches small swings through the centre that the change tests miss. By default, x going from
    // -6 to 6 changes by 12, which is not above the zone of 12, yet both sides exceed 4 with
    // unlike signs. Only the horizontal axis is tested.
    if (std::abs(h.stick_x) > p.reversal_min && ax > p.reversal_min && !same_sign(h.stick_x, a.stick_x)) return true;
    if (dx(h, a) > p.delta_max || dy(h, a) > p.delta_max) return true;
    if (z == 0) return h.stick_x != a.stick_x || h.stick_y != a.stick_y;
    return max_delta(h, a) > z;
}

// Steps 4 to 8 of the decision: a tick whose prediction has been simulated.
int decide_completed(const RNetInputContractFrame& h, const RNetInputContractFrame& a, const RNetInputContractParams& p,
                     const RNetInputContractHooks* hooks) {
    if (h.buttons != a.buttons) return kRNetReplaceSignificant;
    if (release_test(h, a, p)) return kRNetReplaceSignificant;
    // From here on both sticks must be deflected beyond analog_min and free of synthetic values;
    // the remaining tests assume real analog positions.
    if (mag(h) <= p.analog_min) return kRNetReplaceSignificant;
    if (p.synthetic_magnitude != 0 && synthetic_axis(h, p)) return kRNetReplaceSignificant;
    if (!looks_analog(a, p)) return kRNetReplaceSignificant;
    if (p.synthetic_magnitude != 0 && synthetic_axis(a, p)) return kRNetReplaceSignificant;
    if (!same_intent(h, a, p)) return kRNetReplaceSignificant;
    // A small change can still cross the dash threshold. With 56, held 54 and arrived 58 differ by
    // only 4 but fall on different sides, so the tick counts as mispredicted.
    if (rnet_input_contract_stick_dash_gate_disagree_x(h.stick_x, a.stick_x, &p)) return kRNetReplaceSignificant;
    const int m = max_delta(h, a);
    if (hooks) {
        // This gate is asked before the veto, so its acceptance cannot be vetoed.
        if (hooks->delta && hooks->delta(hooks->user, dx(h, a), dy(h, a), p.jitter_max, h.invented ? 1 : 0))
            return kRNetReplaceDeltaGate;
        if (hooks->veto && hooks->veto(hooks->user)) return kRNetReplaceSignificant;
        // A prediction never reaches the jitter and drift allowances below. It is promoted here
        // only when the change is within drift_max and the predicted_input gate agrees; without
        // hooks it always counts as mispredicted.
        if (h.invented) {
            if (m <= p.drift_max && hooks->predicted_input && hooks->predicted_input(hooks->user))
                return kRNetReplacePredictedGate;
            return kRNetReplaceSignificant;
        }
    } else if (h.invented) {
        return kRNetReplaceSignificant;
    }
    // Only an earlier copy, not a prediction, gets this far. With the defaults and y at 0, held 40
    // against arrived 37 is jitter and against 33 is drift, while 27 was already taken as a
    // release (12 + 27 < 40).
    if (p.jitter_max != 0 && m <= p.jitter_max) return kRNetReplaceJitter;
    // Drift exists only as a band wider than jitter; setting drift_max no larger than jitter_max
    // turns it off.
    if (p.jitter_max < p.drift_max && m <= p.drift_max) return kRNetReplaceDrift;
    return kRNetReplaceSignificant;
}

}  // namespace

// The values are given by position in the record's field order, so a field added or moved there
// must be matched here.
void rnet_input_contract_params_init_defaults(RNetInputContractParams* p) {
    if (!p) return;
    *p = RNetInputContractParams{12, 14, 3, 12, 12, 8, 4, 40, 56, 85};
}

int rnet_input_contract_stick_looks_analog(int x, int y, const RNetInputContractParams* params) {
    const RNetInputContractParams& p = params_or_defaults(params);
    // The limit is exclusive: with 12, a magnitude of 12 is not analog and 13 is. One synthetic
    // axis disqualifies the whole stick.
    return mag(x, y) > p.analog_min && !at_synthetic(x, p) && !at_synthetic(y, p);
}

int rnet_input_contract_stick_same_analog_intent(int hx, int hy, int ax, int ay, const RNetInputContractParams* params) {
    const RNetInputContractParams& p = params_or_defaults(params);
    if (!rnet_input_contract_stick_looks_analog(hx, hy, &p) || !rnet_input_contract_stick_looks_analog(ax, ay, &p))
        return 0;
    // An axis is compared only when both values reach direction_min. With 8, y going from 5 to -5
    // still agrees, while 10 to -10 does not.
    const bool x_agrees = std::min(std::abs(hx), std::abs(ax)) < p.direction_min || same_sign(hx, ax);
    const bool y_agrees = std::abs(hy) < p.direction_min || std::abs(ay) < p.direction_min || same_sign(hy, ay);
    return x_agrees && y_agrees;
}

int rnet_input_contract_stick_dash_gate_disagree_x(int hx, int ax, const RNetInputContractParams* params) {
    const RNetInputContractParams& p = params_or_defaults(params);
    if (p.dash_min <= 0) return 0;
    const bool h_dash = std::abs(hx) >= p.dash_min, a_dash = std::abs(ax) >= p.dash_min;
    // Disagreement means that just one side dashes, or that both dash in opposite directions.
    return h_dash != a_dash || (h_dash && a_dash && opposite_signs(hx, ax));
}

int rnet_input_contract_stick_replace_is_release(const RNetInputContractFrame* held,
                                                 const RNetInputContractFrame* arrived,
                                                 const RNetInputContractParams* params) {
    if (!held || !arrived) return 0;
    return release_test(*held, *arrived, params_or_defaults(params));
}

int rnet_input_contract_correction_is_significant(const RNetInputContractFrame* held,
                                                  const RNetInputContractFrame* arrived, int analog,
                                                  const RNetInputContractParams* params) {
    // A missing frame errs towards a rollback.
    if (!held || !arrived) return 1;
    return significant(*held, *arrived, analog != 0, params_or_defaults(params));
}

int rnet_input_contract_stick_replace_decide(const RNetInputContractFrame* held, const RNetInputContractFrame* arrived,
                                             int completed, const RNetInputContractParams* params,
                                             const RNetInputContractHooks* hooks) {
    if (!held || !arrived) return kRNetReplaceSignificant;
    const RNetInputContractParams& p = params_or_defaults(params);
    const RNetInputContractFrame& h = *held;
    const RNetInputContractFrame& a = *arrived;
    // The tick is part of the comparison but the invented flag is not, so a prediction that came
    // true counts as the same input. Only for such a prediction may the same_input gate object.
    if (same_frame(h, a)) {
        const bool objected = hooks && h.invented && hooks->same_input && hooks->same_input(hooks->user, h.tick, completed, &p);
        return objected ? kRNetReplaceSameGateObjected : kRNetReplaceSameInput;
    }
    // Asked when the buttons agree and something else differs, before the completed split, so its
    // acceptance skips every stick test on both paths.
    if (hooks && h.buttons == a.buttons && hooks->buttons && hooks->buttons(hooks->user, h.tick, completed, &p))
        return kRNetReplaceButtonsGate;
    if (completed) return decide_completed(h, a, p, hooks);
    // The current tick: a button difference is caught by the significance test.
    if (release_test(h, a, p)) return kRNetReplaceSignificant;
    // The gate is asked only after the release test has said no, and is given a zone of at least
    // release_deadzone, widened to the held magnitude.
    if (hooks && hooks->release && hooks->release(hooks->user, std::max(p.release_deadzone, mag(h)), h.stick_y))
        return kRNetReplaceReleaseGate;
    // Uses the non-analog rules: the zone is release_deadzone and the synthetic exemption does not
    // apply.
    return significant(h, a, false, p) ? kRNetReplaceSignificant : kRNetReplaceCurrentInsignificant;
}

int rnet_input_contract_classify_correction(const RNetInputContractFrame* held, const RNetInputContractFrame* arrived,
                                            const RNetInputContractParams* params) {
    if (!held || !arrived) return kRNetCorrButtons;
    const RNetInputContractParams& p = params_or_defaults(params);
    const RNetInputContractFrame& h = *held;
    const RNetInputContractFrame& a = *arrived;
    // The order settles overlaps: a button change hides any stick change, and a release is named
    // before the finer classes. A missing frame is reported as a button correction.
    if (h.buttons != a.buttons) return kRNetCorrButtons;
    if (release_test(h, a, p)) return kRNetCorrRelease;
    if (inside(h, p.analog_deadzone) && !inside(a, p.analog_deadzone)) return kRNetCorrPress;
    if (!looks_analog(h, p) || synthetic_axis(h, p) || synthetic_axis(a, p) || !looks_analog(a, p) ||
        !same_intent(h, a, p))
        return kRNetCorrOther;
    const int m = max_delta(h, a);
    if (p.jitter_max != 0 && m <= p.jitter_max) return kRNetCorrJitter;
    // Reached only above the jitter limit or with jitter off, so by default drift covers changes
    // of 4 to 12.
    if (m <= p.drift_max && p.jitter_max < p.drift_max) return kRNetCorrDrift;
    return kRNetCorrOther;
}
