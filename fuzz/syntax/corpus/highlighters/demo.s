( DEMO.S: swap two levels, then add in machine code )
::
  CK2NOLASTWD ( check two arguments
  of any type ) SWAP
  %1 %+ (comment?) x)
  ' xSWAP case DROP
  CODE
    GOSBVL =SAVPTR   % save registers
    A=DAT1 A
    UP3
    UP9 goto
    GOVLNG =GETPTRLOOP
  ENDCODE
  ASSEMBLE
    RTNCC
  !RPL
  ( closes) here
  later )
;
