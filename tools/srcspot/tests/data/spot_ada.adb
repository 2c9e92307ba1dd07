--  Fixture: prints the address of Greeter.Say for the lookup tests.
with Ada.Text_IO;
with System.Address_Image;
with Greeter;
procedure Spot_Ada is
begin
   Greeter.Say (2);
   Ada.Text_IO.Put_Line ("greeter.say " & System.Address_Image (Greeter.Say_Address));
end Spot_Ada;
