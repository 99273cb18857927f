/* The floor for one edcalc run: only the file I/O the job must do. Reads the
 * 19 lines of CALINPT.DAT, prints the status line and writes 27 fixed lines
 * of the results' length to EDOUT2.DAT, all with stdio.
 *
 * Built with FLOOR_DURABLE it also does what edcalc does so that a reader
 * never sees half a results file, and a power cut after it ends keeps the
 * new one: it opens the folder, writes a new file beside the old one,
 * flushes it to disk, renames it over EDOUT2.DAT and flushes the folder.
 *
 * As edcalc does, "-C DIR" runs it in DIR, as the commands for many plans
 * call it. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#ifdef FLOOR_DURABLE
#include <fcntl.h>
#define RESULTS_NAME "EDOUT2.DAT.tmp"
#else
#define RESULTS_NAME "EDOUT2.DAT"
#endif

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "-C") == 0) {
    if (chdir(argv[2]) != 0) return 66;
  } else if (argc != 1) {
    return 64;
  }
  char line[256];
  FILE* plan = fopen("CALINPT.DAT", "r");
  if (plan == NULL) return 66;
  for (int i = 0; i < 19 && fgets(line, sizeof line, plan) != NULL; ++i) {
  }
  fclose(plan);
  puts(". . . . Performing Education Calculations");
#ifdef FLOOR_DURABLE
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 73;
#endif
  FILE* results = fopen(RESULTS_NAME, "w");
  if (results == NULL) return 73;
  for (int i = 0; i < 24; ++i) fputs(" 2027 0        $0        $0   $71,556\n", results);
  for (int i = 0; i < 3; ++i) fputs("  $114,156\n", results);
#ifdef FLOOR_DURABLE
  if (fflush(results) != 0 || fsync(fileno(results)) != 0) return 74;
#endif
  if (fclose(results) != 0) return 74;
#ifdef FLOOR_DURABLE
  if (rename(RESULTS_NAME, "EDOUT2.DAT") != 0) return 73;
  if (fsync(folder) != 0 || close(folder) != 0) return 74;
#endif
  return 0;
}
