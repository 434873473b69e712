* ORDERS.PRG - print the open orders of one customer
#include "inkey.ch"
#define MAX_LINES 60 // page length

/* Opens the tables and
   prints every open order */
FUNCTION PrintOrders( cCustId )
   LOCAL nLine := 0, nTotal := 0.00
   LOCAL cTitle := 'Open orders of ' + cCustId
   USE orders INDEX ordcust NEW
   SEEK cCustId
   DO WHILE !Eof() .AND. orders->cust_id2 == cCustId
      IF nLine > MAX_LINES
         EJECT
         nLine := 0
      ENDIF
      @ nLine, 0 SAY Transform( orders->amount, "999,999.99" )
      nTotal += orders->amount * 1.5E2   /* block comment */ * 2
      nLine++
      SKIP
   ENDDO
   ? "It's done", 'say "hi"', 'it''s'
   IF nTotal > 1..5 && _tmp
   endif
   RETURN nTotal
