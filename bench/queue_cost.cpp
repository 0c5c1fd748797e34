// What the host's design costs a fresh process under the platform: the first PeekMessageW (which
// creates the worker's message queue) and two more threads (the worker and the monitor), each
// measured as time and working set. The floor host has neither.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <initializer_list>

namespace {

double NowMs() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double WorkingSetKiB() {
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  return static_cast<double>(memory.WorkingSetSize) / 1024.0;
}

}  // namespace

int main() {
  const double before_set = WorkingSetKiB();
  const double start = NowMs();
  MSG message;
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  const double took = NowMs() - start;
  printf("first PeekMessageW: %.1f ms; working set %.0f KiB -> %.0f KiB (+%.0f KiB)\n", took,
         before_set, WorkingSetKiB(), WorkingSetKiB() - before_set);
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto wait = [](void* event) -> DWORD { return WaitForSingleObject(event, INFINITE); };
  // Default stacks as the host uses, then small ones: if the stack were the cost, they would
  // cost less.
  for (SIZE_T stack : {SIZE_T{0}, SIZE_T{64 * 1024}}) {
    const double before_threads = WorkingSetKiB();
    HANDLE threads[2];
    for (HANDLE& thread : threads)
      thread = CreateThread(nullptr, stack, wait, never, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    Sleep(200);
    printf("two waiting threads, stack %s: working set +%.0f KiB\n",
           stack ? "reserved 64 KiB" : "default", WorkingSetKiB() - before_threads);
  }
  SetEvent(never);
  return 0;
}
