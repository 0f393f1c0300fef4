// State of the triclinic search (record `tr` of the run).
//
// The triclinic cell is searched through the reciprocal quadratic form
//     Q(hkl) = h^2 A + k^2 B + l^2 C + hk D + kl E + hl F.
// Parameter numbering used by every array below: 1 A, 2 B, 3 C, 4 D, 5 E, 6 F.
// Everything is re-initialised by triclini1 at every call (one call per
// volume window).
#pragma once

#include <cstdint>

namespace korvex {

// Parameter numbers.
inline constexpr int tp_a = 1, tp_b = 2, tp_c = 3, tp_d = 4, tp_e = 5, tp_f = 6;
// Scan flags (scan_flag) are kept for A, B, C, E, F in this order.
inline constexpr int ts_a = 1, ts_b = 2, ts_c = 3, ts_e = 4, ts_f = 5;
// Relations (rel_flag): B from A; D from B; D from A; D from A+B; E from B+C.
inline constexpr int rel_b_from_a = 1, rel_d_from_b = 2, rel_d_from_a = 3, rel_d_from_ab = 4,
                     rel_e_from_bc = 5;

inline constexpr int tric_max_known = 100;     // known_cells entries
inline constexpr int tric_max_direct = 150;    // known_direct entries
inline constexpr int tric_max_relations = 150; // relations found by relspe
inline constexpr int tric_max_hkl = 600;       // room of one precomputed index set

// One reflection of a precomputed index set, with the products that the
// quadratic form multiplies with A..F.
struct TricHkl {
    int h, k, l;
    int hh, kk, ll, hk, kl, hl;
};

// A candidate cell that the first pass of its judgement rejects without a
// word, found by a copy of the search running ahead (triclinic/tric_pool.h)
// under the state the serial order has when it meets the cell: a hash of
// the cell and of the lists it was handed on with, which the serial order's
// candidate must match for the verdict to be taken.
struct TricVerdict {
    std::uint64_t key;
    bool operator==(const TricVerdict&) const = default;
};
struct TricVerdictLog; // triclinic/tric_pool.h

struct TricState {
    float tric_candidate[7]; // a, b, c, alpha, beta, gamma of the candidate (1..6)

    float cross_factor; // t: |D| <= sqrt(t A B), |F| <= sqrt(t A C), E >= 0: E <= sqrt(t B C)

    // Domain of the current run of a hypothesis.
    float a_lo, a_hi, b_lo, b_hi, c_lo, c_hi, d_lo, d_hi, e_max, f_max;
    float e_base, f_base; // step origins of E and F (0.0)
    float a_centre, b_centre;

    int scan_flag[6];  // 1..5: A, B, C, E, F (1 = stepped and halved)
    int slice_flag[7]; // 1..6: A..F (1 = reaches the final width by halving)
    int rel_flag[6];   // 1..5: see rel_* above
    int d_scan_flag;   // scan flag of D

    // Relation constants and tolerances.
    float rel_c_db, rel_c_da, rel_c_dab, rel_c_ba, rel_c_ebc;
    float rel_tol_d, rel_tol_b, rel_tol_e;

    // Level boxes: [level 1..7][parameter 1..6], real bounds and integer
    // copies trunc(q_scale * value).
    float box_lo[8][7], box_hi[8][7];
    int ibox_lo[8][7], ibox_hi[8][7];
    // Parameters whose bounds change from box to box in the current run
    // (stepped, halved or derived by a relation); the integer copies of the
    // others are made once per run.
    int vary[6];
    int n_vary;

    // Special relations found by relspe.
    int n_relations;
    float rel_d_lo[tric_max_relations + 1], rel_d_hi[tric_max_relations + 1];
    float rel_q_limit[tric_max_relations + 1];
    int relations_dropped; // compatible pairs not recorded because the arrays were full

    // Cells already formed in this call.
    float known_cells[tric_max_known + 1][7];    // A..F, entry 1 may be the dummy (1000.0)
    float known_direct[tric_max_direct + 1][7];  // a, b, c, alpha, beta, gamma
    int n_known, n_candidates;
    int known_dropped; // candidates not entered in known_cells because it was full
    float known_tol[7];
    float step1[7];      // level-1 step of A..F
    float width[8][7];   // width of the level-L boxes, L = 2..7
    int box_count[9];    // boxes accepted at levels 1..8 in the current run
    float v_hi_sq, v_lo_sq, v_ceiling_sq;
    int found_flag;

    // Set in the copies of the search that the worker threads run ahead
    // (triclinic/tric_pool.h): a candidate cell is not handed on there but
    // marks the F loop for a search in the serial order (token_dirty), and
    // the copy's search of the token ends there.
    int speculative;
    int token_dirty;
    // Speculative: where the candidates its judgement's first pass rejects
    // without a word are recorded; the copy's search goes on past them (and
    // past duplicates), and any other candidate marks token_dirty.  Null:
    // every candidate marks token_dirty (a test hook judges the candidates).
    TricVerdictLog* verdict_log;
    int token_met_candidate; // speculative: the token's search met a candidate cell
    // Speculative: the least and greatest lower corner (per parameter 1..6)
    // of the boxes whose known-cell skip the token's search made; a known
    // cell farther than the skip's tolerance from this range in some
    // parameter skips none of them.
    float corner_min[7], corner_max[7];
    // Speculative: the least upper bound of det (as `volume` formed it) of
    // the level-1 boxes that passed the volume test in the token's search; a
    // lower volume ceiling whose threshold (volume_det_max_from) is at most
    // this one drops none of them.
    float det_max_passed;
    // Speculative: the least and greatest direct cell (a, b, c, alpha,
    // beta, gamma) of the candidates that reached the duplicate test in the
    // token's search.
    float cand_min[7], cand_max[7];
    // In the serial order: the verdicts found ahead for the token being
    // searched, taken in turn where their candidate comes again with the
    // same inputs; verdicts_taken counts them over the run.
    const TricVerdict* verdicts_in;
    int n_verdicts_in, next_verdict_in;
    long long verdicts_taken;

    // Verdict of `volume` (0 pass, -1 rejected).
    int volume_verdict;
    // The volume test's two bound tests as thresholds on the bounds of det,
    // for the limits `key` (v_lo_sq, v_hi_sq, v_ceiling_sq, bit for bit):
    // the upper bound passes from det_max_from up, the lower bound (at
    // least 1e-7) up to det_min_upto; NaN where no bound passes
    // (triclinic/volume.cpp).
    struct VolumeCuts {
        std::uint32_t key[3];
        float det_max_from, det_min_upto;
        int valid;
    };
    VolumeCuts volume_cuts;

    // Current final slice: [parameter 1..6][1 lo, 2 hi].
    float slice_box[7][3];
    int islice_box[7][3];

    // Cache of the F-independent (h*l = 0) level-1 candidates.
    int hl_cache_state; // -1 invalid, 0 valid
    // 1 when the cache holds the later lines too: trihkl leaves them out
    // when its box is dropped by the first lines, and trihklb adds them when
    // a box first gets past those.
    int hl_cache_late;
    int n_hl0[151];
    std::int16_t h_hl0[151][201], k_hl0[151][201], l_hl0[151][201];
    // The line whose list emptied in the last box that trihklb dropped at
    // the first lines (the line it tries first next time); 0 for none.
    int first_drop_line;
    // The first empty later line of the last box whose lists trihklb built
    // whole with one more empty line dropping it (the line the box tests
    // would drop it at); 0 for none.
    int late_drop_line;

    // Per level 2..8: the line whose list emptied in the last child that
    // trihkl1 dropped (the first line it tries next time); 0 for none.
    int drop_line[9];

    // Per level 2..7: the verdicts, for every child of the current parent
    // box, of the lines that dropped one of its children
    // (triclinic/child_masks.h).
    struct ChildMasks {
        int epoch;  // grows with every parent; a line's verdict of this parent has its number
        int active; // 1 when the children are judged here
        int need;   // empty lines that drop a child of this parent
        // Integer bounds of parameter p (1..6) over the children: by the
        // child's A, B, C combination (bits 0..2 of its number) for A, B, C
        // and the parameters a relation computes from them, by its D, E, F
        // combination (bits 3..5) for the others.
        long long lo[7][8], hi[7][8];
        int abc_params[5], n_abc_params; // the parameters that go by the A, B, C combination
        int def_params[3], n_def_params; // and those that go by the D, E, F one
        int any_tied;                    // 1 when a relation computes some parameter
        unsigned char miss[64];          // lines found so far that each child misses
        int line_epoch[151]; // the line's verdict is formed for this parent
        int line_seen[151];  // the line has dropped a child of this parent
    };
    ChildMasks child_masks[8];
    int child_masks_scalar; // 1: the verdicts are formed without vector instructions

    int first_lines;     // lines 1..first_lines use the small index set
    int first_late_line; // lines first_late_line.. use the large index set

    // Precomputed index sets (built by tric_tables):
    //   small: |h|+|k|+|l| <= 6 (trihkl, lines 1..first_lines)
    //   large: |h|+|k|+|l| <= 9 (trihkl, later lines)
    //   hl_small, hl_large: h >= 1, l != 0, |h|+|k|+|l| <= 9 (trihklb)
    TricHkl set_small[tric_max_hkl], set_large[tric_max_hkl];
    TricHkl set_hl_small[tric_max_hkl], set_hl_large[tric_max_hkl];
    int n_small, n_large, n_hl_small, n_hl_large;
    // Positions in the large set of its reflections with h*l = 0, ascending.
    int large_hl0[tric_max_hkl];
    int n_large_hl0;
    // The E and F coefficients (k*l, h*l) of the reflections of each set,
    // in set order, for the pre-test of whole sets (triclinic/hkl_filter.h).
    struct HklCoefs {
        long long kl[tric_max_hkl], hl[tric_max_hkl];
    };
    HklCoefs coef_small, coef_large, coef_hl_small, coef_hl_large;
    int hkl_filter_scalar; // 1: the pre-test runs without vector instructions
    int narrow_scalar;     // 1: the lists of levels 2..8 are narrowed without vector instructions
    // The reflections of the two h*l != 0 sets that can reach their lines in
    // the current F loop (hl_live_*, below) are computed once for the loop's
    // A..E box (`hl_base_box`) and reused for every F: in the order of
    // hl_live_*, their Q range without the F term and their h*l.
    long long hl_base_min_small[tric_max_hkl], hl_base_max_small[tric_max_hkl];
    long long hl_base_min_large[tric_max_hkl], hl_base_max_large[tric_max_hkl];
    long long hl_live_hl_small[tric_max_hkl], hl_live_hl_large[tric_max_hkl];
    int hl_base_box[12];
    int hl_base_valid;
    // Q range of the A, B, C and D terms alone of every reflection of two
    // sets (in set order) for the A..D box `box`: `abcd` for the small and
    // large sets, `hl_abcd` for the two h*l != 0 sets.  The E and F loops
    // change only E and F, so these serve all their boxes.
    struct AbcdRanges {
        long long min_small[tric_max_hkl], max_small[tric_max_hkl];
        long long min_large[tric_max_hkl], max_large[tric_max_hkl];
        int box[8];
        int valid;
    };
    AbcdRanges abcd, hl_abcd;
    // Integer F range that holds every box of the current F loop, and, for
    // the loop's A..E box, the reflections of the two sets (indices, in set
    // order) whose Q range over that whole F range passes the pre-test of
    // their lines: a reflection left out cannot pass it for any F box of the
    // loop, because a narrower F range only narrows its Q range.
    int f_span_ilo, f_span_ihi;
    int hl_live_small[tric_max_hkl], hl_live_large[tric_max_hkl];
    int n_hl_live_small, n_hl_live_large;
    // Integer windows of the lines and the search helpers of the later lines:
    // win_lo/win_hi = iq -/+ idq; late_max_hi(j) = max of win_hi over
    // first_late_line..j; late_min_lo(j) = min of win_lo over j..n_lines.
    long long win_lo[151], win_hi[151];
    long long late_max_hi[151], late_min_lo[151];
    // Where the search of late_max_hi over late_from..late_to for a Q in
    // late_q0..late_q1 starts: for (Q - late_q0) >> late_shift = b, the
    // first of those lines whose late_max_hi reaches late_q0 + (b <<
    // late_shift).  No table when late_from > late_to.
    static constexpr int late_buckets = 256;
    int late_first[late_buckets + 1];
    int late_from, late_to, late_shift;
    long long late_q0, late_q1;

    // Bookkeeping of the current call: the hypotheses in the order tried and
    // the number of dichotomy runs made.
    int hyp_order[15];
    int n_hyp_tried;
    int n_dichotomy_runs;
};

} // namespace korvex
