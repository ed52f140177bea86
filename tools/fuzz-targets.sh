# The fuzz targets and the longest input each takes; sourced by tools/fuzz.sh and tools/fuzz-ci.sh.
fuzz_targets=(board_rx rdm_reply rdm_dub artnet_rx srec_file fm8_file test_sequence)
declare -A fuzz_max_len=(
  [artnet_rx]=1536 [board_rx]=2048 [rdm_reply]=512 [rdm_dub]=512
  [srec_file]=8192 [fm8_file]=8192 [test_sequence]=8192)
