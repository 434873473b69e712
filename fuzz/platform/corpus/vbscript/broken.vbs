Sub Main
  x = (1 + 
