package body Greeter is
   Count : Integer := 0;

   procedure Say (Times : Integer) is  --  greeter.say starts here
   begin
      for I in 1 .. Times loop
         Count := Count + 1;
      end loop;
   end Say;

   function Say_Address return System.Address is
   begin
      return Say'Address;
   end Say_Address;
end Greeter;
