# Front doors: `make run`, `make test` and `make test-sanitize`. Everything else is CMake.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
ASAN_DIR := build/asan
TSAN_DIR := build/tsan
WERROR := $(if $(CI),ON,OFF)
# ccache when it is there, never required.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
SUPP := $(CURDIR)/tests/sanitize
# The suites whose threads share state; the rest are single-threaded. Not the
# mapped-file suite: its fault guard jumps out of a faulting copy, which
# ThreadSanitizer's own copy and signal handling cannot survive.
TSAN_TESTS := task_concurrency_test task_framework_test core_local_repo_test core_repo_test \
              core_pipeline_test task_pipeline_stress_test core_check_test \
              core_pack_store_test core_ordered_digest_test sync_batched_copy_test

.PHONY: run test test-sanitize test-asan test-tsan deps test-deps release screenshots thread-safety

deps:
	@bash scripts/install-deps

test-deps:
	@bash scripts/install-deps test

release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOWBOX_WERROR=$(WERROR) \
	  -DSTOWBOX_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

# The desktop program; with no display, the headless service in the foreground
# on the default repository (made on first start). `make run DEMO=FOLDER` also
# adds a daily backup task for FOLDER. Ctrl-C stops the service.
run: release
	@$(if $(DEMO),$(RELEASE_DIR)/cli/stowbox-cli tasks add "$(DEMO)" &&) \
	if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec $(RELEASE_DIR)/app/stowbox; \
	else echo "run: no display (DISPLAY and WAYLAND_DISPLAY are unset): starting stowbox-cli run instead"; \
	exec $(RELEASE_DIR)/cli/stowbox-cli run --create-default; fi

# Pictures of the desktop program for docs/screenshots (installs its own tools).
screenshots: release
	@bash scripts/screenshots.sh $(RELEASE_DIR)

# One Ceph cluster (scripts/ceph-start.sh) serves the S3 tests of a whole run;
# they read its endpoint and keys from the file STOWBOX_S3_ENV names. A trap
# stops it however the run ends.
WITH_CEPH = dir=$$(mktemp -d /tmp/stowbox-ceph.XXXXXX); \
	trap "bash $(CURDIR)/scripts/ceph-stop.sh $$dir" EXIT; \
	bash $(CURDIR)/scripts/ceph-start.sh "$$dir" && export STOWBOX_S3_ENV="$$dir/env" &&

# The Debian package into build/deb, from the test build when there is one
# (reconfigured for /usr: only the files naming installed paths recompile),
# and its install, backup/restore and purge test (root: it installs here).
DEB_BUILD ?= $(if $(wildcard $(TEST_DIR)/CMakeCache.txt),$(TEST_DIR),build/package)
.PHONY: deb deb-test
deb: deps
	@bash scripts/install-deps deb
	@JOBS=$(JOBS) bash scripts/deb-build.sh $(DEB_BUILD)
deb-test: deb
	@bash scripts/deb-test.sh

# The write path's guarded members (src/base/thread_annotations.h) under Clang's
# analysis: a member touched without its lock fails. Only the annotated files.
THREAD_SAFETY_FILES := src/content/repo.cc src/repository/pack_store.cc
thread-safety: test-deps
	@clang++ -std=c++20 -fsyntax-only -Wthread-safety -Werror -I. $(THREAD_SAFETY_FILES)

# Tests keep their asserts: RelWithDebInfo without NDEBUG.
test: test-deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DSTOWBOX_TEST_OPT=-O1 -DSTOWBOX_WERROR=$(WERROR) >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@$(WITH_CEPH) cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# thread-heavy suites under ThreadSanitizer; each in its own build folder.
# Line tables only (-g1) name a finding's file and line; the benchmarks are
# built by the normal build.
test-sanitize: test-asan test-tsan

test-asan: test-deps
	@cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DSTOWBOX_WERROR=$(WERROR) -DSTOWBOX_BENCH=OFF \
	  -DSTOWBOX_SANITIZE=address,undefined $(LAUNCHER) >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	@$(WITH_CEPH) cd $(ASAN_DIR) && \
	  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	  LSAN_OPTIONS=suppressions=$(SUPP)/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

test-tsan: test-deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DSTOWBOX_WERROR=$(WERROR) -DSTOWBOX_BENCH=OFF \
	  -DSTOWBOX_SANITIZE=thread $(LAUNCHER) >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	@mkdir -p $(TSAN_DIR)/test-home
	@set -e; for t in $(TSAN_TESTS); do \
	  echo "tsan: $$t"; \
	  STOWBOX_HOME=$(CURDIR)/$(TSAN_DIR)/test-home \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(SUPP)/tsan.supp" \
	  $$(find $(TSAN_DIR)/tests -name $$t -type f -perm -u+x) --gtest_brief=1; \
	done
