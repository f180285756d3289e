// The audit graph ("/graph.png?audit=NAME&unit=hours|minutes"): the image the
// graph program "kiv_plot" of Path draws for one audit file of LogDir.
#pragma once

inline constexpr char GRAPH_PROGRAM[] = "kiv_plot";
// How long the one-request process waits for the program before it kills
// it and answers 500.
inline constexpr int GRAPH_WAIT_MS = 20000;

// Test seam: the wait bound (ms) for a test's hanging program; 0 restores
// GRAPH_WAIT_MS.
void test_set_graph_wait_ms(int ms);
