# Front doors: `make run` and `make test`. Everything else is CMake.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
WERROR := $(if $(CI),ON,OFF)

.PHONY: run test deps release screenshots

deps:
	@bash scripts/install-deps

release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOWBOX_WERROR=$(WERROR) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

# The desktop program; with no display, the headless service on the default repository.
run: release
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec $(RELEASE_DIR)/app/stowbox; \
	else echo "run: no display (DISPLAY and WAYLAND_DISPLAY are unset): starting stowbox-cli run instead"; \
	exec $(RELEASE_DIR)/cli/stowbox-cli run; fi

# Pictures of the desktop program for docs/screenshots (installs its own tools).
screenshots: release
	@bash scripts/screenshots.sh $(RELEASE_DIR)

# Tests keep their asserts: RelWithDebInfo without NDEBUG.
test: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DSTOWBOX_WERROR=$(WERROR) >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
