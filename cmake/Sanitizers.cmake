# LUMIQ_SANITIZE=address gives ASan+UBSan that stop at the first report;
# LUMIQ_SANITIZE=thread gives TSan for the worker's tests.
if(LUMIQ_SANITIZE STREQUAL "address")
  set(_lumiq_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(LUMIQ_SANITIZE STREQUAL "thread")
  set(_lumiq_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT LUMIQ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "LUMIQ_SANITIZE must be empty, address or thread")
endif()
if(_lumiq_san)
  add_compile_options(${_lumiq_san})
  add_link_options(${_lumiq_san})
endif()
