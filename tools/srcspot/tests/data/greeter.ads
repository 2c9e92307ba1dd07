--  Fixture package: its subprograms carry GNAT's encoded names (greeter__say).
with System;
package Greeter is
   procedure Say (Times : Integer);
   function Say_Address return System.Address;
end Greeter;
