# cmake -DOUT=file -DINPUTS=a;b;c -P Concatenate.cmake
file(WRITE ${OUT} "")
foreach(input IN LISTS INPUTS)
  get_filename_component(name ${input} NAME)
  file(READ ${input} text)
  file(APPEND ${OUT} "\n\n==== ${name} ====\n\n${text}")
endforeach()
