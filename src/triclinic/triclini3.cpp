// Final stage of the triclinic search: levels 5 to 7, the final slices and
// the candidate cells handed to the refinement.
#include <algorithm>
#include <cmath>

#include "run/run_state.h"
#include "solutions/solutions.h"
#include "triclinic/slice_sweep.h"
#include "triclinic/tric_pool.h"
#include "triclinic/triclinic.h"

namespace korvex {

namespace {

// A final slice that keeps enough lines indexed: the neighbour test, then
// the cell at its centre is a candidate.
void slice_kept(Run& run)
{
    TricState& tr = run.tr;
    if (!tric_neighbour_test(run, 8)) return;
    ++tr.box_count[8];
    float c[7];
    for (int q = 1; q <= 6; ++q) c[q] = (tr.slice_box[q][1] + tr.slice_box[q][2]) / 2.0f;
    run.npos_ref.copy_lists = 0;
    tric_candidate_cell(run, c[1], c[2], c[3], c[4], c[5], c[6]);
}

// Slices of the parameters that did not reach the final width, visited as
// nested loops A (outermost) .. F.
void visit_slices(Run& run, const int* n_slices, int p)
{
    TricState& tr = run.tr;
    if (p > 6) {
        int lv = 8;
        int a_lo = tr.islice_box[1][1], b_lo = tr.islice_box[2][1], c_lo = tr.islice_box[3][1],
            d_lo = tr.islice_box[4][1], e_lo = tr.islice_box[5][1], f_lo = tr.islice_box[6][1];
        int a_hi = tr.islice_box[1][2], b_hi = tr.islice_box[2][2], c_hi = tr.islice_box[3][2],
            d_hi = tr.islice_box[4][2], e_hi = tr.islice_box[5][2], f_hi = tr.islice_box[6][2];
        trihkl1(run, a_lo, b_lo, c_lo, d_lo, e_lo, f_lo, a_hi, b_hi, c_hi, d_hi, e_hi, f_hi, lv);
        if (run.baf.n_unindexed[8] >= run.blnk.n_tolerated) return;
        slice_kept(run);
        return;
    }
    // The integer copies of parameter p are made where its slice is set,
    // not again for every slice of the parameters inside it.
    const float qs = run.blnk.q_scale;
    const float lo = tr.box_lo[7][p], hi = tr.box_hi[7][p];
    if (n_slices[p] < 0) {
        tr.slice_box[p][1] = lo;
        tr.slice_box[p][2] = hi;
        tr.islice_box[p][1] = tric_iq(qs, lo);
        tr.islice_box[p][2] = tric_iq(qs, hi);
        visit_slices(run, n_slices, p + 1);
        return;
    }
    const float w = tr.width[7][p];
    for (int i = 0; i <= n_slices[p]; ++i) {
        tr.slice_box[p][1] = lo + static_cast<float>(i) * w;
        tr.slice_box[p][2] = lo + static_cast<float>(i + 1) * w;
        tr.islice_box[p][1] = tric_iq(qs, tr.slice_box[p][1]);
        tr.islice_box[p][2] = tric_iq(qs, tr.slice_box[p][2]);
        visit_slices(run, n_slices, p + 1);
        if (tr.token_dirty) return; // a copy searching ahead met a candidate
    }
}

// The final slices with their lists made for all of them in one sweep: only
// the kept slices are visited (a dropped slice changes nothing but the
// level-8 lists, which the next kept slice or candidate writes again), in
// the order of visit_slices, and the slice arrays end as visit_slices
// leaves them.
void visit_slices_swept(Run& run, const int* n_slices)
{
    if (!slice_sweep_grid(run, n_slices)) {
        visit_slices(run, n_slices, 1);
        return;
    }
    TricState& tr = run.tr;
    for (int c = slice_sweep_next_kept(run, 0); c >= 0; c = slice_sweep_next_kept(run, c + 1)) {
        slice_sweep_set(run, c);
        slice_sweep_take(run, c);
        slice_kept(run);
        if (tr.token_dirty) return; // a copy searching ahead met a candidate
    }
    slice_sweep_set(run, slice_sweep_size(run) - 1);
}

inline bool angle_close(float x, float y)
{
    return std::fabs(x - y) < 0.5f || std::fabs(180.0f - x - y) < 0.5f;
}

} // namespace

void triclini3(Run& run) { tric_level(run, 5); }

void tric_final(Run& run)
{
    TricState& tr = run.tr;
    const float* lo = tr.box_lo[7];
    const float* hi = tr.box_hi[7];
    int np[7];
    bool all_zero = true;
    for (int p = 1; p <= 6; ++p) {
        const float wp = hi[p] - lo[p];
        const float w = tr.width[7][p];
        np[p] = wp <= w ? 0 : static_cast<int>(std::lround(wp / w));
        if (np[p] != 0) all_zero = false;
    }
    if (all_zero) {
        float c[7];
        for (int p = 1; p <= 6; ++p) c[p] = (lo[p] + hi[p]) / 2.0f;
        run.npos_ref.copy_lists = 1;
        tric_candidate_cell(run, c[1], c[2], c[3], c[4], c[5], c[6]);
        return;
    }
    run.npos_ref.copy_lists = 0;
    // -1: the parameter keeps its whole level-7 interval.
    int n_slices[7];
    for (int p = 1; p <= 6; ++p) {
        const float wp = hi[p] - lo[p];
        n_slices[p] = (tr.slice_flag[p] == 1 || wp < tr.width[7][p]) ? -1 : np[p];
    }
    visit_slices_swept(run, n_slices);
}

void tric_candidate_cell(Run& run, float A, float B, float C, float D, float E, float F)
{
    TricState& tr = run.tr;

    // The direct cell needs a positive definite metric; the volume test of
    // the box makes it likely, the centre of a slice may still miss it.
    const float det_arg = D * E * F + 4.0f * A * B * C - A * E * E - B * F * F - C * D * D;
    if (!(A > 0.0f && B > 0.0f && C > 0.0f && det_arg > 0.0f)) return;
    const float sa2 = 1.0f - E * E / (4.0f * B * C);
    const float sb2 = 1.0f - F * F / (4.0f * A * C);
    const float sg2 = 1.0f - D * D / (4.0f * A * B);
    if (!(sa2 > 0.0f && sb2 > 0.0f && sg2 > 0.0f)) return;
    if (tr.speculative) {
        tr.token_met_candidate = 1;
        if (!tr.verdict_log) {
            tr.token_dirty = 1;
            return;
        }
    }

    // Known-cell list.
    ++tr.n_candidates;
    bool recorded = true;
    if (tr.n_candidates == 1) {
        tr.n_known = 1;
    } else if (tr.n_known < tric_max_known) {
        ++tr.n_known;
    } else {
        recorded = false; // list full: the candidate is still judged
        ++tr.known_dropped;
    }
    if (recorded) {
        float* kc = tr.known_cells[tr.n_known];
        kc[1] = A; kc[2] = B; kc[3] = C; kc[4] = D; kc[5] = E; kc[6] = F;
    }

    // Direct cell.
    const float vs = 0.5f * std::sqrt(det_arg);
    const float sa = std::sqrt(sa2), sb = std::sqrt(sb2), sg = std::sqrt(sg2);
    const float sbc = std::sqrt(B * C), sac = std::sqrt(A * C), sab = std::sqrt(A * B);
    const float dpr = run.blnk.deg_per_rad;
    float cell[7];
    cell[1] = sa * sbc / vs;
    cell[2] = sb * sac / vs;
    cell[3] = sg * sab / vs;
    cell[4] = acosr(run, (D * F / (4.0f * A) - E / 2.0f) / (sb * sg * sbc)) * dpr;
    cell[5] = acosr(run, (D * E / (4.0f * B) - F / 2.0f) / (sa * sg * sac)) * dpr;
    cell[6] = acosr(run, (E * F / (4.0f * C) - D / 2.0f) / (sa * sb * sab)) * dpr;
    for (int p = 1; p <= 6; ++p) tr.tric_candidate[p] = cell[p];
    run.blnk.cell_a = A;
    run.blnk.cell_b = B;
    run.blnk.cell_c = C;
    run.ddeeff.cand_def[1] = D;
    run.ddeeff.cand_def[2] = E;
    run.ddeeff.cand_def[3] = F;

    if (tr.speculative)
        for (int p = 1; p <= 6; ++p) {
            if (cell[p] < tr.cand_min[p]) tr.cand_min[p] = cell[p];
            if (cell[p] > tr.cand_max[p]) tr.cand_max[p] = cell[p];
        }

    // Duplicate of a cell already handed on?
    const int top = recorded ? tr.n_known - 1 : tr.n_known;
    if (!(recorded && tr.n_known == 1)) {
        for (int m = 1; m <= top; ++m) {
            const float* kd = tr.known_direct[m];
            if (std::fabs(cell[1] - kd[1]) < 0.1f && std::fabs(cell[2] - kd[2]) < 0.1f &&
                std::fabs(cell[3] - kd[3]) < 0.1f && angle_close(cell[4], kd[4]) &&
                angle_close(cell[5], kd[5]) && angle_close(cell[6], kd[6])) {
                --tr.n_candidates;
                // The entry stays in known_cells so that the boxes around it
                // keep being skipped; its direct cell is kept beside it so
                // that the entry is never compared with a stale cell.
                if (recorded)
                    for (int p = 1; p <= 6; ++p) tr.known_direct[tr.n_known][p] = cell[p];
                return;
            }
        }
    }

    if (tr.speculative) {
        // A copy searching ahead judges only what the first pass rejects
        // without a word; any other cell is judged in the serial order.
        const TricVerdict v = tric_verdict_of(run, A, B, C, D, E, F);
        if (!affpar_rejects_silently(run, 6, 6) || !tric_record_verdict(*tr.verdict_log, v)) {
            tr.token_dirty = 1;
            return;
        }
    } else if (tr.next_verdict_in < tr.n_verdicts_in &&
               tr.verdicts_in[tr.next_verdict_in] == tric_verdict_of(run, A, B, C, D, E, F)) {
        ++tr.next_verdict_in;
        ++tr.verdicts_taken;
        affpar_rejected_silently(run, 6);
    } else if (run.affpar_hook) {
        run.affpar_hook(run, 6, 6);
    } else {
        affpar(run, 6, 6);
    }

    if (run.baf.merit == -1000.0f) {
        --tr.n_candidates;
        if (recorded) {
            if (tr.n_known == 1) {
                for (int p = 1; p <= 6; ++p) tr.known_cells[1][p] = 1000.0f;
            } else {
                --tr.n_known;
            }
        }
        return;
    }

    if (recorded) {
        float* kc = tr.known_cells[tr.n_known];
        kc[1] = run.blnk.cell_a;
        kc[2] = run.blnk.cell_b;
        kc[3] = run.blnk.cell_c;
        kc[4] = run.ddeeff.cand_def[1];
        kc[5] = run.ddeeff.cand_def[2];
        kc[6] = run.ddeeff.cand_def[3];
        for (int p = 1; p <= 6; ++p) tr.known_direct[tr.n_known][p] = tr.tric_candidate[p];
    }
    tr.found_flag = 1;
    const float vl = run.blnk.vol_limit;
    if (run.blnk.extended_search == 0 && vl * vl < tr.v_ceiling_sq) tr.v_ceiling_sq = vl * vl;
}

} // namespace korvex
